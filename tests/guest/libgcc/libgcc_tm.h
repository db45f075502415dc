/* Target configuration of the libgcc sources for the ColdFire guest runtime
   (the GCC build normally generates these headers). */
