# DATOMARK.COM: the host's g++ and ld making freestanding 16-bit code for
# DOS on a 386 or later. Nothing of the host's C library reaches it.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(DATOMARK_DOS ON CACHE BOOL "Build DATOMARK.COM for DOS")
