/* Loader fixtures: the same objects linked at BASE (given with --defsym), in two loadable segments, so
   that a relocatable copy linked at 0 can be compared word for word with copies linked in place. */
ENTRY(module_start)
PHDRS { text PT_LOAD FLAGS(5); data PT_LOAD FLAGS(6); }
SECTIONS {
  . = BASE;
  .text : { KEEP(*(.text.start)) *(.text .text.*) } :text
  .sceStub.text : { *(.sceStub.text) } :text
  .rodata.sceModuleInfo : { KEEP(*(.rodata.sceModuleInfo)) } :text
  .lib.ent : { __lib_ent_top = .; KEEP(*(.lib.ent)) __lib_ent_bottom = .; } :text
  .lib.stub : { __lib_stub_top = .; KEEP(*(.lib.stub)) __lib_stub_bottom = .; } :text
  .rodata.sceNid : { KEEP(*(.rodata.sceNid)) } :text
  .rodata.sceResident : { KEEP(*(.rodata.sceResident)) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  . = ALIGN(256);
  .data : { *(.data .data.* .sdata .sdata.*) } :data
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) } :data
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.got) }
}
