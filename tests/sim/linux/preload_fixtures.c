/* Stand-ins the runner must refuse to put the bench library under or into:
 * a library whose one dependency (ABSENT, in a folder of its own that is on
 * no search path) the loader cannot find, and a statically linked program. */
#if defined(ABSENT)
void luxbench_absent(void) {}
#elif defined(STATIC_PROGRAM)
void _start(void)
{
    for (;;)
        __builtin_trap(); /* never run: the runner refuses it */
}
#else
void luxbench_absent(void);
void luxbench_unloadable(void) { luxbench_absent(); }
#endif
