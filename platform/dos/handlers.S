// The program's interrupt handlers: the break key, DOS's break, critical
// errors. Real mode; each returns with a 16-bit IRET.

	.code16gcc
	.text

// INT 1Bh, Ctrl-Break, from the keyboard interrupt: only note the break.
// The stack may be anyone's; console::RequestBreak stores one byte and
// touches nothing else.
	.globl	DosBreakKeyHandler
DosBreakKeyHandler:
	pushal
	pushw	%ds
	pushw	%es
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	cld
	calll	_ZN7console12RequestBreakEv
	popw	%es
	popw	%ds
	popal
	iretw

// INT 23h, a break that DOS noticed during a call. DOS runs it on the stack
// of the call it interrupted, ours, so compiled code may run: the run ends
// here, with 255.
	.globl	DosControlCHandler
DosControlCHandler:
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	cld
	movzwl	%sp, %esp
	calll	_ZN8platform13EndAfterBreakEv

// INT 24h, a critical error: answer "fail" so that the call returns an
// error instead of asking Abort, Retry, Fail, and keep the device's code
// (low byte of DI). Runs on DOS's stack.
	.globl	DosCriticalErrorHandler
DosCriticalErrorHandler:
	pushw	%di
	andw	$0x00FF, %di
	movw	%di, %cs:DosDeviceError
	popw	%di
	movb	$1, %cs:DosCriticalErrorSeen
	movb	$3, %al
	iretw

	.data
	.globl	DosCriticalErrorSeen
	.globl	DosDeviceError
DosCriticalErrorSeen:	.byte	0
DosDeviceError:		.byte	0, 0

	.section .note.GNU-stack, "", @progbits
