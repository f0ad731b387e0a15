// EXEC for RUNTEST.COM, and its INT 21h and INT 10h hooks.

	.code16gcc
	.text

// uint16_t RunProgram(const char* name, void* parameterBlock): 0, or the
// DOS error of the EXEC. DOS may leave no register but CS:IP as it was, so
// SS:SP live in the code segment across the call.
	.globl	RunProgram
RunProgram:
	pushal
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	movw	44(%esp), %dx
	movw	48(%esp), %bx
	movw	%sp, %cs:saved_sp
	movw	%ss, %cs:saved_ss
	movw	$0x4B00, %ax
	int	$0x21
	cli
	movw	%cs:saved_ss, %ss
	movw	%cs:saved_sp, %sp
	sti
	movzwl	%sp, %esp
	jc	1f
	xorw	%ax, %ax
1:	movw	%ax, %cs:exec_result
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popal
	movzwl	%cs:exec_result, %eax
	cld
	retl

// INT 21h while /B is in force: on the program's first write call (AH=40h)
// raise INT 1Bh as the keyboard would on Ctrl-Break, then carry on to DOS.
	.globl	BreakingDosHook
BreakingDosHook:
	cmpb	$0x40, %ah
	jne	2f
	cmpb	$0, %cs:break_pressed
	jne	2f
	movb	$1, %cs:break_pressed
	int	$0x1B
2:	ljmpw	*%cs:OriginalDos

// INT 21h while /W is in force: at the program's first call its environment
// becomes LongEnvironment, which names a path too long to hold; at its exit
// (AH=4Ch) the block it had comes back, for DOS to free with it.
	.globl	LongPathDosHook
LongPathDosHook:
	pushw	%bp
	movw	%sp, %bp
	pushw	%ds
	pushw	%bx
	movw	4(%bp), %bx		// the caller's CS: a .COM program's PSP
	movw	%cs, %bp
	cmpw	%bx, %bp
	je	6f			// our own call
	movw	%bx, %ds
	cmpw	$0, %cs:environment_kept
	jne	5f
	movw	0x2C, %bx
	movw	%bx, %cs:environment_kept
	movw	%cs:LongEnvironment, %bx
	movw	%bx, 0x2C
	jmp	6f
5:	cmpb	$0x4C, %ah
	jne	6f
	movw	%cs:environment_kept, %bx
	movw	%bx, 0x2C
6:	popw	%bx
	popw	%ds
	popw	%bp
	ljmpw	*%cs:OriginalDosForPath

// INT 10h while /K is in force: at the program's n-th cursor move (AH=02h)
// raise INT 1Bh just after the move, as if Ctrl-Break came then.
	.globl	BreakingVideoHook
BreakingVideoHook:
	cmpb	$0x02, %ah
	jne	4f
	decw	%cs:CursorMovesBeforeBreak
	jnz	4f
	pushfw
	lcallw	*%cs:OriginalVideo
	int	$0x1B
	iretw
4:	ljmpw	*%cs:OriginalVideo

	.data
	.globl	OriginalVideo
	.globl	CursorMovesBeforeBreak
OriginalVideo:	.word	0, 0
CursorMovesBeforeBreak:	.word	0
	.globl	OriginalDos
OriginalDos:	.word	0, 0
	.globl	OriginalDosForPath
	.globl	LongEnvironment
OriginalDosForPath:	.word	0, 0
LongEnvironment:	.word	0		// its segment
environment_kept:	.word	0
saved_sp:	.word	0
saved_ss:	.word	0
exec_result:	.word	0
break_pressed:	.byte	0

	.section .note.GNU-stack, "", @progbits
