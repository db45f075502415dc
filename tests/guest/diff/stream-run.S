/* Enters a generated stream with every register set, and comes back from
   the fault handler, which has taken the integer registers from the frame.
   run_stream(const unsigned long *in, void *code): in holds D0-D7, A0-A7 and
   the CCR; the stream starts with its return address (stream_exit) pushed
   on its own stack. */
	.text
	.globl run_stream, stream_exit, stream_resume, load_units
run_stream:
	lea (-44,%sp),%sp
	movem.l %d2-%d7/%a2-%a6,(%sp)
	move.l %sp,runner_sp
	move.l (48,%sp),%a0
	move.l (52,%sp),%d1
	move.l (60,%a0),%a1
	lea stream_exit,%a2
	move.l %a2,-(%a1)
	move.l %d1,-(%a1)
	move.l %a1,%sp
	move.l (64,%a0),%d0
	move.w %d0,%ccr
	movem.l (%a0),%d0-%d7
	movem.l (36,%a0),%a1-%a6
	movea.l (32,%a0),%a0
	rts
/* A stream's own rts lands here: the handler of the illegal word ends it. */
stream_exit:
	illegal
/* The handlers resume here on the runner's stack: the MAC and FPU state
   goes to unit_out, then back to the caller. */
stream_resume:
	lea unit_out,%a0
	move.l %macsr,%d0
	move.l %d0,(%a0)
	moveq #0,%d0
	move.l %d0,%macsr
	move.l %acc0,%d0
	move.l %d0,(4,%a0)
	move.l %acc1,%d0
	move.l %d0,(8,%a0)
	move.l %acc2,%d0
	move.l %d0,(12,%a0)
	move.l %acc3,%d0
	move.l %d0,(16,%a0)
	move.l %accext01,%d0
	move.l %d0,(20,%a0)
	move.l %accext23,%d0
	move.l %d0,(24,%a0)
	move.l %mask,%d0
	move.l %d0,(28,%a0)
#ifdef __mcffpu__
	fmove.l %fpsr,%d0
	move.l %d0,(32,%a0)
	fmove.l %fpcr,%d0
	move.l %d0,(36,%a0)
	fmovem.d %fp0-%fp7,(40,%a0)
#endif
	movea.l runner_sp,%sp
	movem.l (%sp),%d2-%d7/%a2-%a6
	lea (44,%sp),%sp
	rts

/* load_units(const unsigned long *u): the MAC and FPU state, laid out as
   unit_out. */
load_units:
	move.l (4,%sp),%a0
	move.l (4,%a0),%d0
	move.l %d0,%acc0
	move.l (8,%a0),%d0
	move.l %d0,%acc1
	move.l (12,%a0),%d0
	move.l %d0,%acc2
	move.l (16,%a0),%d0
	move.l %d0,%acc3
	move.l (20,%a0),%d0
	move.l %d0,%accext01
	move.l (24,%a0),%d0
	move.l %d0,%accext23
	move.l (28,%a0),%d0
	move.l %d0,%mask
	move.l (%a0),%d0
	move.l %d0,%macsr
#ifdef __mcffpu__
	fmovem.d (40,%a0),%fp0-%fp7
	move.l (36,%a0),%d0
	fmove.l %d0,%fpcr
	move.l (32,%a0),%d0
	fmove.l %d0,%fpsr
#endif
	rts

	.bss
	.globl runner_sp, unit_out
	.align 4
runner_sp:
	.skip 4
unit_out:
	.skip 104
