/* Entered as if the faulting instruction had called it: the fault address is the
   return address. The frame is marked as a signal frame so that the unwinder looks
   up the faulting instruction itself, not the one before it. */
    .text
    .globl _tevra_seh_trampoline
    .def _tevra_seh_trampoline; .scl 2; .type 32; .endef
_tevra_seh_trampoline:
    .cfi_startproc
    .cfi_signal_frame
    pushl %ebp
    .cfi_adjust_cfa_offset 4
    .cfi_offset %ebp, -8
    movl %esp, %ebp
    .cfi_def_cfa_register %ebp
    andl $-16, %esp
    cld
    call _tevra_seh_dispatch
    ud2
    .cfi_endproc
