# Module information and the module's own export table: module_start and its start-thread parameters.
    .section .rodata.sceModuleInfo, "a", @progbits
    .align 4
    .globl module_info
module_info:
    .hword 0x0007
    .byte 3, 2
    .ascii "loader_fixture"
    .space 28 - 14
    .word module_gp
    .word __lib_ent_top, __lib_ent_bottom
    .word __lib_stub_top, __lib_stub_bottom

    .section .lib.ent, "a", @progbits
    .align 2
    .word 0                         # the module's own (system) table
    .hword 0, 0x8000
    .byte 4, 1                      # four words, one variable
    .hword 1                        # one function
    .word exports

    .section .rodata.sceResident, "a", @progbits
    .align 2
exports:
    .word 0xD632ACDB                # module_start
    .word 0x0F7C276C                # module_start_thread_parameter
    .word module_start
    .word thread_parameter
thread_parameter:
    .word 4, 0x20, 0x4000, 0x80000000

    .data
    .align 4
module_gp:
    .word 0
