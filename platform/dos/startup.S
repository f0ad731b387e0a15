// Entry of the .COM program. DOS starts it at 0100h with CS = DS = ES = SS
// on the PSP and gives it the largest free block of memory.

	.section .startup, "ax"
	.globl	_start

// Plain 8086 code up to the processor check: on an older processor the
// program must end cleanly, not crash on the first 386 instruction.
	.code16
_start:
	cld
	// An 8086 or 80186 keeps FLAGS bits 12 to 15 set whatever is popped
	// into them; a 286 in real mode keeps them clear. A 386 lets a program
	// change bits 12 to 14.
	pushf
	popw	%bx
	movw	%bx, %ax
	andw	$0x0FFF, %ax
	pushw	%ax
	popf
	pushf
	popw	%ax
	andw	$0xF000, %ax
	cmpw	$0xF000, %ax
	je	old_processor
	movw	%bx, %ax
	orw	$0x7000, %ax
	pushw	%ax
	popf
	pushf
	popw	%ax
	pushw	%bx
	popf
#ifdef VLOGO_PRETEND_OLD_PROCESSOR
	// A test build: behaves on this processor as on a 286.
	testw	$0x7000, %ax
	jnz	old_processor
#else
	testw	$0x7000, %ax
	jz	old_processor
#endif

	.code16gcc
	// The image, its data and its stack must fit the block DOS gave us
	// (PSP:0002 is the segment just past it).
	movw	%cs, %ax
	movw	0x0002, %bx
	subw	%ax, %bx
	cmpw	$__program_paragraphs, %bx
	jae	1f
	movw	$no_memory, %dx
	movw	$0x4C08, %bx
	jmp	stop_at_start
1:
	movw	$__stack_top, %sp
	movzwl	%sp, %esp
	movw	$__bss_start, %di
	movw	$__bss_end, %cx
	subw	%di, %cx
	xorb	%al, %al
	rep stosb
	calll	main
	movw	$0x4C00, %ax
	int	$0x21

	.code16
old_processor:
	movw	$no_386, %dx
	movw	$0x4CC8, %bx		// exit status 200
// DX the message, BX the exit function and status: ends before anything
// else has happened.
stop_at_start:
	movb	$0x09, %ah
	int	$0x21
	movw	%bx, %ax
	int	$0x21

no_memory:
	.ascii	"Runtime error 008 at 0002:0001.\r\n$"
no_386:
	.ascii	"Runtime error 200 at 0002:0002.\r\n$"

	.section .note.GNU-stack, "", @progbits
