// Entry of the .COM program. DOS starts it at 0100h with CS = DS = ES = SS
// on the PSP and gives it the largest free block of memory.

	.code16gcc
	.section .startup, "ax"
	.globl	_start
_start:
	cld
	// The image, its data and its stack must fit the block DOS gave us
	// (PSP:0002 is the segment just past it).
	movw	%cs, %ax
	movw	0x0002, %bx
	subw	%ax, %bx
	cmpw	$__program_paragraphs, %bx
	jae	1f
	movw	$no_memory, %dx
	movb	$0x09, %ah
	int	$0x21
	movw	$0x4C08, %ax
	int	$0x21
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

no_memory:
	.ascii	"Runtime error 008 at 0002:0001.\r\n$"

	.section .note.GNU-stack, "", @progbits
