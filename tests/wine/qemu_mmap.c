/* Preloaded into 32-bit Wine under qemu-i386: qemu 7.2 takes MAP_FIXED_NOREPLACE
 * as a hint and maps elsewhere instead of failing, and Wine's start-up then probes
 * address after address (minutes per process). This fails such a call as the
 * kernel does. Built with -nostdlib: the C library's own calls are found at run
 * time, so no 32-bit C library is needed to build it. Built without __i386__
 * (the 64-bit processes that load the same path through $LIB) it is empty. */
#if defined(__i386__)

typedef unsigned int size_t;
typedef void *(*mmap_fn)(void *, size_t, int, int, int, long);
typedef void *(*mmap64_fn)(void *, size_t, int, int, int, long long);
typedef int (*munmap_fn)(void *, size_t);

extern void *dlsym(void *handle, const char *name);
extern int *__errno_location(void);

#define RTLD_NEXT ((void *)-1l)
#define MAP_FAILED ((void *)-1)
#define MAP_FIXED_NOREPLACE 0x100000
#define EEXIST 17

static void *refused(void *got, void *wanted, size_t length, int flags) {
  if ((flags & MAP_FIXED_NOREPLACE) == 0 || got == MAP_FAILED || got == wanted) return got;
  ((munmap_fn)dlsym(RTLD_NEXT, "munmap"))(got, length);
  *__errno_location() = EEXIST;
  return MAP_FAILED;
}

void *mmap(void *address, size_t length, int prot, int flags, int fd, long offset) {
  static mmap_fn next;
  if (!next) next = (mmap_fn)dlsym(RTLD_NEXT, "mmap");
  return refused(next(address, length, prot, flags, fd, offset), address, length, flags);
}

void *mmap64(void *address, size_t length, int prot, int flags, int fd, long long offset) {
  static mmap64_fn next;
  if (!next) next = (mmap64_fn)dlsym(RTLD_NEXT, "mmap64");
  return refused(next(address, length, prot, flags, fd, offset), address, length, flags);
}

#endif
