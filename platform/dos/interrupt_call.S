// The one path to BIOS and DOS services: the register block of dos.h in,
// the INT, the register block out. Real mode, in the calling convention of
// g++ -m16 code: 32-bit pushes and returns, arguments on the stack.
	.code16gcc
	.text

// void DosInterrupt(uint32_t vector, const Registers* in, Registers* out)
	.globl	DosInterrupt
DosInterrupt:
	// The INT instruction below takes its number from here.
	movb	4(%esp), %al
	movb	%al, 3f
	jmp	1f			// flush the prefetched old number
1:
	pushfl
	pushw	%fs
	pushw	%gs
	pushal
	// in: 4 (return) + 4 (vector) past the 40 bytes just saved
	movw	48(%esp), %si
	subw	$44, %sp
	movw	%sp, %di
	movw	$11, %cx
	cld
	rep movsl
	popal
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popfl

	.byte	0xcd			// INT
3:	.byte	0

	pushfl
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	pushal
	// Back to what compiled code relies on: DS = ES = our segment, the
	// direction flag clear, the top of ESP zero.
	cld
	movzwl	%sp, %esp
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	// out: 44 (image) + 40 (saved) + 4 (return) + 8 (vector, in)
	movw	96(%esp), %di
	testw	%di, %di
	jz	4f
	movw	%sp, %si
	movw	$11, %cx
	rep movsl
4:	addw	$44, %sp
	popal
	popw	%gs
	popw	%fs
	popfl
	retl


	.section .note.GNU-stack, "", @progbits
