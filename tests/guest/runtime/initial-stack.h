/* Start-up steps shared by the freestanding and the newlib start-up. */
#ifndef ZORV_GUEST_INITIAL_STACK_H
#define ZORV_GUEST_INITIAL_STACK_H

void zg_read_initial_stack(unsigned long *sp);
void zg_run_constructors(void);
void zg_run_destructors(void);
int main(int argc, char **argv, char **envp);
/* Called by crt0 with the initial stack pointer; never returns. */
__attribute__((noreturn)) void __zorv_guest_start(unsigned long *sp);

#endif
