// The start-up code of DATOMARK.COM: the first bytes of the file, run
// before anything else, ending in the entry of console.cpp.

// The compiler's code addresses the stack through ESP, whose upper half
// DOS leaves undefined. Then the BSS, which DOS does not clear, is zeroed.
asm(".section .start, \"ax\"\n"
    ".globl _start\n"
    "_start:\n"
    "    movzwl %sp, %esp\n"
    "    cld\n"
    "    movw $__bss_start, %di\n"
    "    movw $_end, %cx\n"
    "    subw %di, %cx\n"
    "    xorb %al, %al\n"
    "    rep stosb\n"
    "    call dos_main\n"
    ".text\n");
