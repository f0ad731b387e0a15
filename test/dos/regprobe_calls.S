// REGPROBE.COM's calls: one of each interrupt that SCRAMBLE.COM watches,
// with the upper halves of EBX, ECX, EDX, ESI, EDI and EBP set to a mark
// and looked at afterwards.

	.code16gcc
	.text

// One call: INT \number with AH = \function; bit \bit of probe_changes set
// when any marked upper half came back otherwise.
.macro	probe number, function, bit
	movl	$0x5AC30000, %ebx
	movl	%ebx, %ecx
	movl	%ebx, %edx
	movl	%ebx, %esi
	movl	%ebx, %edi
	movl	%ebx, %ebp
	movl	$(\function << 8), %eax
	int	$\number
	.irp	reg, %ebx, %ecx, %edx, %esi, %edi, %ebp
	movl	\reg, %eax
	shrl	$16, %eax
	cmpw	$0x5AC3, %ax
	jne	1f
	.endr
	jmp	2f
1:	orb	$(1 << \bit), %cs:probe_changes
2:
.endm

// uint16_t ProbeUpperHalves(): bit 0 INT 10h (AH=0Fh, the mode), bit 1
// INT 16h (AH=01h, a key waiting), bit 2 INT 1Ah (AH=00h, the ticks), bit 3
// INT 21h (AH=2Ch, the time).
	.globl	ProbeUpperHalves
ProbeUpperHalves:
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	pushl	%ebp
	probe	0x10, 0x0F, 0
	probe	0x16, 0x01, 1
	probe	0x1A, 0x00, 2
	probe	0x21, 0x2C, 3
	popl	%ebp
	popl	%edi
	popl	%esi
	popl	%ebx
	movzbl	%cs:probe_changes, %eax
	retl

	.data
probe_changes:	.byte	0

	.section .note.GNU-stack, "", @progbits
