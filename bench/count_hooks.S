// COUNT.COM's interrupt hooks: each counts the call in a word of its own
// and goes on to the handler that was there before. Any stack, any DS:
// only the code segment's words are touched.

	.code16
	.text

	.globl	CountingVideoHook
CountingVideoHook:
	incw	%cs:VideoCalls
	ljmpw	*%cs:CountedOriginalVideo

	.globl	CountingDosHook
CountingDosHook:
	incw	%cs:DosCalls
	ljmpw	*%cs:CountedOriginalDos

// INT 13h: AH=02h/03h read or write AL sectors; AH=42h/43h the extended
// calls, whose count is the word at offset 2 of the packet at DS:SI.
	.globl	CountingDiskHook
CountingDiskHook:
	pushw	%ax
	cmpb	$0x02, %ah
	je	1f
	cmpb	$0x03, %ah
	je	2f
	cmpb	$0x42, %ah
	je	3f
	cmpb	$0x43, %ah
	je	4f
	jmp	9f
1:	xorb	%ah, %ah
	addw	%ax, %cs:SectorsRead
	jmp	9f
2:	xorb	%ah, %ah
	addw	%ax, %cs:SectorsWritten
	jmp	9f
3:	movw	2(%si), %ax
	addw	%ax, %cs:SectorsRead
	jmp	9f
4:	movw	2(%si), %ax
	addw	%ax, %cs:SectorsWritten
9:	popw	%ax
	ljmpw	*%cs:OriginalDisk

// INT 1, the trap after each instruction of a program started with the trap
// flag set: one more instruction. An INT clears the flag for the handler it
// calls, so BIOS and DOS code, and interrupts, are not counted.
	.globl	CountingStepHook
CountingStepHook:
	addw	$1, %cs:InstructionsLow
	adcw	$0, %cs:InstructionsHigh
	iret

// uint16_t RunProgramStepped(const char* name, void* parameterBlock): as
// RunProgram, but the program runs with the trap flag set. DOS loads it
// (EXEC AL=1: load, do not run) and fills in its stack and entry; it is
// started from here, and its end comes back here, after the same INT 21h.
	.code16gcc
	.globl	RunProgramStepped
RunProgramStepped:
	pushal
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	movw	44(%esp), %dx
	movw	48(%esp), %bx
	movw	%bx, %cs:stepped_block
	movw	%sp, %cs:stepped_sp
	movw	%ss, %cs:stepped_ss
	movb	$0, %cs:stepped_started
	movw	$0x4B01, %ax
	int	$0x21
	cli
	movw	%cs:stepped_ss, %ss
	movw	%cs:stepped_sp, %sp
	sti
	movzwl	%sp, %esp
	cmpb	$0, %cs:stepped_started
	jne	5f			// the program has ended
	jc	6f			// it could not be loaded: AX is DOS's error
	movb	$1, %cs:stepped_started
	movb	$0x62, %ah		// the program's PSP, the current one now
	int	$0x21
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%cs:stepped_block, %si
	movw	0x0E(%si), %cx		// SP
	movw	0x10(%si), %dx		// SS
	movw	0x12(%si), %di		// IP
	movw	0x14(%si), %bp		// CS
	cli
	movw	%dx, %ss
	movw	%cx, %sp
	pushw	$0x0302			// FLAGS: trap and interrupts
	pushw	%bp
	pushw	%di
	movw	%bx, %ds
	movw	%bx, %es
	xorw	%ax, %ax
	iretw
5:	xorw	%ax, %ax
6:	movw	%ax, %cs:stepped_result
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popal
	movzwl	%cs:stepped_result, %eax
	cld
	retl

	.data
	.globl	InstructionsLow
	.globl	InstructionsHigh
InstructionsLow:	.word	0
InstructionsHigh:	.word	0
stepped_block:	.word	0
stepped_sp:	.word	0
stepped_ss:	.word	0
stepped_result:	.word	0
stepped_started:	.byte	0
	.globl	CountedOriginalVideo
	.globl	CountedOriginalDos
	.globl	OriginalDisk
	.globl	VideoCalls
	.globl	DosCalls
	.globl	SectorsRead
	.globl	SectorsWritten
CountedOriginalVideo:	.word	0, 0
CountedOriginalDos:	.word	0, 0
OriginalDisk:	.word	0, 0
VideoCalls:	.word	0
DosCalls:	.word	0
SectorsRead:	.word	0
SectorsWritten:	.word	0

	.section .note.GNU-stack, "", @progbits
