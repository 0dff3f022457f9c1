/* The auditor for the programs of the other word size that a traced
   program may run, where no tracer of theirs is installed: the dynamic
   linker of a 32-bit program finds it where LD_AUDIT names the auditor
   through $LIB, and the version that it gives says no, which the linker
   takes without a word. */
unsigned int la_version(unsigned int version) {
  (void)version;
  return 0;
}
