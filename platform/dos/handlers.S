// The program's interrupt handlers. Each only notes what happened in a byte
// of its own and returns; the program acts on the bytes itself. Real mode,
// any stack: nothing here needs more than the three bytes of the IRET.

	.code16
	.text

// INT 1Bh, Ctrl-Break, from the keyboard interrupt.
	.globl	DosBreakKeyHandler
DosBreakKeyHandler:
	movb	$1, %cs:DosBreakKeyPressed
	iret

// INT 23h: DOS noticed a break during a call (BREAK ON, or Ctrl-C at the
// console). Returning with IRET lets DOS finish the call; the file layer
// then reports the break as the call's result.
	.globl	DosControlCHandler
DosControlCHandler:
	movb	$1, %cs:DosBreakReported
	iret

// INT 24h, a critical error: answer "fail" (AL 3) so that the call returns
// an error instead of asking Abort, Retry, Fail, and keep the device's
// error number (the low byte of DI).
	.globl	DosCriticalErrorHandler
DosCriticalErrorHandler:
	pushw	%di
	andw	$0x00FF, %di
	movw	%di, %cs:DosDeviceError
	popw	%di
	movb	$1, %cs:DosCriticalErrorSeen
	movb	$3, %al
	iret

	.data
	.globl	DosBreakKeyPressed
	.globl	DosBreakReported
	.globl	DosCriticalErrorSeen
	.globl	DosDeviceError
DosBreakKeyPressed:	.byte	0
DosBreakReported:	.byte	0
DosCriticalErrorSeen:	.byte	0
DosDeviceError:		.byte	0, 0

	.section .note.GNU-stack, "", @progbits
