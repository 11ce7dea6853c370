# Thread entry of every guest test program: run main, then end the game.
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    addiu $sp, $sp, -16
    jal main
    nop
    jal sceKernelExitGame
    nop
1:  b 1b
    nop

# Module information: attribute 0, version 1.1, name, gp, export and import table bounds.
    .section .rodata.sceModuleInfo, "a", @progbits
    .align 4
    .globl module_info
module_info:
    .hword 0
    .byte 1, 1
    .ascii "tovrane_guest"
    .space 28 - 13
    .word 0
    .word __lib_ent_top, __lib_ent_bottom
    .word __lib_stub_top, __lib_stub_bottom
