// The start-up code of DATOMARK.COM: the first bytes of the file, run
// before anything else, ending in the entry of console.cpp.

// The compiler's code uses 32-bit registers, so the CPU is checked first,
// in 8086 code (.code16: the compiler's .code16gcc would add 32-bit
// prefixes): bits 12-15 of FLAGS are always set on an 8086 or 186 and
// always clear on a 286 in real mode; a 386 can set some. Anything older
// gets a message (service 09h, standard output) and status 1.
// Then ESP, whose upper half DOS leaves undefined, gets SP, and the BSS,
// which DOS does not clear, is zeroed. The conditional jumps stay short:
// the 8086 has no longer ones.
asm(".section .start, \"ax\"\n"
    ".globl _start\n"
    ".code16\n"
    "_start:\n"
    "    pushfw\n"
    "    popw %bx\n" // FLAGS as DOS left them, put back on a 386
    "    movw %bx, %ax\n"
    "    andw $0x0FFF, %ax\n"
    "    pushw %ax\n"
    "    popfw\n"
    "    pushfw\n"
    "    popw %ax\n"
    "    andw $0xF000, %ax\n"
    "    cmpw $0xF000, %ax\n"
    "    je .Lbefore_386\n"
    "    movw %bx, %ax\n"
    "    orw $0xF000, %ax\n"
    "    pushw %ax\n"
    "    popfw\n"
    "    pushfw\n"
    "    popw %ax\n"
    "    pushw %bx\n"
    "    popfw\n"
    "    testw $0xF000, %ax\n"
    "    jnz .Lfrom_386\n"
    ".Lbefore_386:\n"
    "    movw $.Lneeds_386, %dx\n"
    "    movb $0x09, %ah\n" // write a string ending in '$' to standard output
    "    int $0x21\n"
    "    movw $0x4C01, %ax\n" // exit with status 1
    "    int $0x21\n"
    ".Lneeds_386:\n"
    "    .ascii \"DATOMARK needs an 80386 or later\\r\\n$\"\n"
    ".Lfrom_386:\n"
    ".code16gcc\n"
    "    movzwl %sp, %esp\n"
    "    cld\n"
    "    movw $__bss_start, %di\n"
    "    movw $_end, %cx\n"
    "    subw %di, %cx\n"
    "    xorb %al, %al\n"
    "    rep stosb\n"
    "    call dos_main\n"
    ".text\n");
