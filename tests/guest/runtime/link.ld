/* Guest executables: one loadable segment at the usual user address (or at BASE, given with
   --defsym), module info and import stubs in the sections the loader looks for. */
ENTRY(_start)
PHDRS { image PT_LOAD FLAGS(7); }
SECTIONS {
  . = DEFINED(BASE) ? BASE : 0x08804000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) } :image
  .sceStub.text : { *(.sceStub.text) } :image
  .rodata.sceModuleInfo : { KEEP(*(.rodata.sceModuleInfo)) } :image
  .lib.ent : { __lib_ent_top = .; KEEP(*(.lib.ent)) __lib_ent_bottom = .; } :image
  .lib.stub : { __lib_stub_top = .; KEEP(*(.lib.stub)) __lib_stub_bottom = .; } :image
  .rodata.sceNid : { KEEP(*(.rodata.sceNid)) } :image
  .rodata : { *(.rodata .rodata.*) } :image
  .data : { *(.data .data.* .sdata .sdata.*) } :image
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) } :image
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) }
}
