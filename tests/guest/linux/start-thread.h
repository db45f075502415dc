/* start_thread: a clone on a new stack for the programs that start guest
   threads. */
#ifndef LINUX_START_THREAD_H
#define LINUX_START_THREAD_H

/* clone on a new stack; the child calls fn there and ends with exit (1). */
long start_thread(unsigned long flags, void *stack_top, void (*fn)(void));
__asm__("\t.text\n"
        "\t.globl start_thread\n"
        "\t.type start_thread, @function\n"
        "start_thread:\n"
        "\tmove.l %d2, -(%sp)\n"
        "\tmove.l %a2, -(%sp)\n"
        "\tmove.l 12(%sp), %d1\n"
        "\tmove.l 16(%sp), %d2\n"
        "\tmove.l 20(%sp), %a2\n"
        "\tmoveq #120, %d0\n"
        "\ttrap #0\n"
        "\ttst.l %d0\n"
        "\tbne.s 1f\n"
        "\tjsr (%a2)\n"
        "\tmoveq #0, %d1\n"
        "\tmoveq #1, %d0\n"
        "\ttrap #0\n"
        "1:\tmove.l (%sp)+, %a2\n"
        "\tmove.l (%sp)+, %d2\n"
        "\trts\n"
        "\t.size start_thread, . - start_thread\n");

#endif
