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

	.data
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
