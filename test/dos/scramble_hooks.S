// SCRAMBLE.COM's hooks on INT 10h, 16h, 1Ah and 21h: each calls the service
// as an interrupt, and when the caller is the program SCRAMBLE started, the
// common tail hands the registers to ScrambleRegisters before the return.

	.code16
	.text

// The caller's AX (the function) and the interrupt's number stay on the
// stack through the call, so a nested call (DOS calling the video BIOS)
// has its own.
	.globl	ScramblingVideoHook
ScramblingVideoHook:
	pushw	%ax
	pushw	$0x10
	pushfw
	lcallw	*%cs:OriginalVideoVector
	jmp	after_service

	.globl	ScramblingKeyboardHook
ScramblingKeyboardHook:
	pushw	%ax
	pushw	$0x16
	pushfw
	lcallw	*%cs:OriginalKeyboardVector
	jmp	after_service

	.globl	ScramblingClockHook
ScramblingClockHook:
	pushw	%ax
	pushw	$0x1A
	pushfw
	lcallw	*%cs:OriginalClockVector
	jmp	after_service

	.globl	ScramblingDosHook
ScramblingDosHook:
	pushw	%ax
	pushw	$0x21
	pushfw
	lcallw	*%cs:OriginalDosVector
	// falls through

// The service has returned: its results in the registers and flags. The
// caller gets its flags through the IRET frame, so the tail may change them.
after_service:
	pushfw
	pushw	%bp
	movw	%sp, %bp		// 2 flags, 4 number, 6 function, 8 IP, 10 CS, 12 caller's flags
	pushw	%ax
	movw	2(%bp), %ax
	movw	%ax, 12(%bp)
	// Only the program's own calls: its segment lies above ours and below
	// the video memory; DOS, the BIOS and drivers lie elsewhere.
	movw	10(%bp), %ax
	cmpw	%cs:ProgramFloor, %ax
	jb	leave_as_is
	cmpw	$0xA000, %ax
	jae	leave_as_is
	popw	%ax

	movl	%eax, %cs:ServiceRegisters
	movl	%ebx, %cs:ServiceRegisters+4
	movl	%ecx, %cs:ServiceRegisters+8
	movl	%edx, %cs:ServiceRegisters+12
	movl	%esi, %cs:ServiceRegisters+16
	movl	%edi, %cs:ServiceRegisters+20
	movl	%ebp, %cs:ServiceRegisters+24
	movw	(%bp), %ax			// BP itself is on the stack
	movw	%ax, %cs:ServiceRegisters+24
	movw	%fs, %cs:ServiceRegisters+28
	movw	%gs, %cs:ServiceRegisters+30
	movw	%ds, %cs:caller_ds
	movw	%es, %cs:caller_es
	movw	%ss, %cs:caller_ss
	movl	%esp, %cs:caller_esp
	movzwl	4(%bp), %eax		// ScrambleRegisters(number, function, flags)
	movzwl	6(%bp), %edx
	movzwl	2(%bp), %ecx
	// Our own segment and stack for the compiled code.
	movw	%cs, %bx
	movw	%bx, %ds
	movw	%bx, %es
	cli
	movw	%bx, %ss
	movl	$scramble_stack_top, %esp
	sti
	cld
	calll	ScrambleRegisters
	cli
	movw	%cs:caller_ss, %ss
	movl	%cs:caller_esp, %esp
	movw	%cs:caller_ds, %ds
	movw	%cs:caller_es, %es
	movl	%cs:ServiceRegisters, %eax
	movl	%cs:ServiceRegisters+4, %ebx
	movl	%cs:ServiceRegisters+8, %ecx
	movl	%cs:ServiceRegisters+12, %edx
	movl	%cs:ServiceRegisters+16, %esi
	movl	%cs:ServiceRegisters+20, %edi
	movw	%cs:ServiceRegisters+28, %fs
	movw	%cs:ServiceRegisters+30, %gs
	addw	$8, %sp
	movl	%cs:ServiceRegisters+24, %ebp
	iret

leave_as_is:
	popw	%ax
	popw	%bp
	addw	$6, %sp
	iret

	.data
	.globl	OriginalVideoVector
	.globl	OriginalKeyboardVector
	.globl	OriginalClockVector
	.globl	OriginalDosVector
	.globl	ProgramFloor
	.globl	ServiceRegisters
OriginalVideoVector:	.word	0, 0	// offset, then segment, as a far call reads it
OriginalKeyboardVector:	.word	0, 0
OriginalClockVector:	.word	0, 0
OriginalDosVector:	.word	0, 0
ProgramFloor:	.word	0xFFFF
	.balign	4
ServiceRegisters:	.fill	32
caller_esp:	.long	0
caller_ss:	.word	0
caller_ds:	.word	0
caller_es:	.word	0

	.bss
	.balign	4
	.skip	1024
scramble_stack_top:

	.section .note.GNU-stack, "", @progbits
