// INT 21h for services.h's DOS wrappers. DOS keeps BP, SI and DI only in
// their low halves (a disk cache or memory manager may change the upper
// ones): this keeps all of EBP, ESI and EDI, in one place for every call.
// A near call costs a call site one byte more than the INT itself; the
// flags come back as DOS left them.

	.code16
	.section .text.CallDos, "ax"
	.globl	CallDos
CallDos:
	pushl	%ebp
	pushl	%esi
	pushl	%edi
	int	$0x21
	popl	%edi
	popl	%esi
	popl	%ebp
	retw

	.section .note.GNU-stack, "", @progbits
