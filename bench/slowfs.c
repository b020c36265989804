// A slow file system for the bench: passes a real directory through
// read-only and sleeps a fixed time in every lookup, getattr, opendir and
// readdir, as a network file system waits on its server. The kernel's entry
// and attribute caches are off, so every stat and every listing reaches it.
// Calls are served on many threads, so a client that keeps many calls in
// flight is served in parallel.
//
// The high-level libfuse interface keeps a path per node (no descriptor per
// inode), so a tree of any size can be served.
//
// Usage: slowfs [--delay-us N] [--threads N] [--stats FILE] SOURCE MOUNTPOINT
// It stays in the foreground; SIGTERM or `fusermount3 -u MOUNTPOINT` ends it.
// SIGUSR1 appends one line of call counts and the most calls ever in flight
// at once to FILE, and starts the counts again.

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

enum { OP_LOOKUP_OR_GETATTR, OP_OPENDIR, OP_READDIR, OP_COUNT };

static const char *op_names[OP_COUNT] = {"getattr", "opendir", "readdir"};

static struct {
  char source[PATH_MAX];
  long delay_ns;
  unsigned threads;
  const char *stats_path;
  atomic_long calls[OP_COUNT];
  atomic_int in_flight;
  atomic_int peak_in_flight;
} fs = {.delay_ns = 200 * 1000, .threads = 128};

// The host path of `path` (which begins with a slash) below the source.
static int host_path(const char *path, char *out) {
  int length = snprintf(out, PATH_MAX, "%s%s", fs.source, path);
  return length >= 0 && length < PATH_MAX;
}

// Counts the call and waits as a remote server would; end_call() undoes
// the in-flight count.
static void begin_call(int op) {
  atomic_fetch_add(&fs.calls[op], 1);
  int now = atomic_fetch_add(&fs.in_flight, 1) + 1;
  int peak = atomic_load(&fs.peak_in_flight);
  while (now > peak && !atomic_compare_exchange_weak(&fs.peak_in_flight, &peak, now)) {
  }
  struct timespec delay = {fs.delay_ns / 1000000000L, fs.delay_ns % 1000000000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

static void end_call(void) { atomic_fetch_sub(&fs.in_flight, 1); }

static void *slow_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->kernel_cache = 0;
  cfg->use_ino = 1;
  // Plain listings: every stat of a listed name is a lookup of its own.
  conn->want &= ~(unsigned)(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
  return NULL;
}

static int slow_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  (void)fi;
  char host[PATH_MAX];
  if (!host_path(path, host)) return -ENAMETOOLONG;
  begin_call(OP_LOOKUP_OR_GETATTR);
  int result = lstat(host, st) == 0 ? 0 : -errno;
  end_call();
  return result;
}

static int slow_opendir(const char *path, struct fuse_file_info *fi) {
  char host[PATH_MAX];
  if (!host_path(path, host)) return -ENAMETOOLONG;
  begin_call(OP_OPENDIR);
  DIR *dir = opendir(host);
  int result = dir ? 0 : -errno;
  end_call();
  fi->fh = (uintptr_t)dir;
  return result;
}

// Fills from `offset` (a telldir position) until the kernel's buffer is
// full, so that each of the kernel's readdir requests is one slow call.
static int slow_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)flags;
  DIR *dir = (DIR *)(uintptr_t)fi->fh;
  begin_call(OP_READDIR);
  if (offset != telldir(dir)) seekdir(dir, offset);
  struct dirent *entry;
  errno = 0;
  while ((entry = readdir(dir)) != NULL) {
    struct stat st = {.st_ino = entry->d_ino, .st_mode = (mode_t)DTTOIF(entry->d_type)};
    if (fill(buf, entry->d_name, &st, telldir(dir), 0)) break;
  }
  int result = errno ? -errno : 0;
  end_call();
  return result;
}

static int slow_releasedir(const char *path, struct fuse_file_info *fi) {
  (void)path;
  closedir((DIR *)(uintptr_t)fi->fh);
  return 0;
}

static int slow_open(const char *path, struct fuse_file_info *fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  char host[PATH_MAX];
  if (!host_path(path, host)) return -ENAMETOOLONG;
  int fd = open(host, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int slow_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi) {
  (void)path;
  ssize_t got = pread((int)fi->fh, buf, size, offset);
  return got < 0 ? -errno : (int)got;
}

static int slow_release(const char *path, struct fuse_file_info *fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int slow_readlink(const char *path, char *buf, size_t size) {
  char host[PATH_MAX];
  if (!host_path(path, host)) return -ENAMETOOLONG;
  ssize_t got = readlink(host, buf, size - 1);
  if (got < 0) return -errno;
  buf[got] = '\0';
  return 0;
}

static int slow_statfs(const char *path, struct statvfs *st) {
  char host[PATH_MAX];
  if (!host_path(path, host)) return -ENAMETOOLONG;
  return statvfs(host, st) == 0 ? 0 : -errno;
}

static const struct fuse_operations slow_operations = {
    .init = slow_init,
    .getattr = slow_getattr,
    .opendir = slow_opendir,
    .readdir = slow_readdir,
    .releasedir = slow_releasedir,
    .open = slow_open,
    .read = slow_read,
    .release = slow_release,
    .readlink = slow_readlink,
    .statfs = slow_statfs,
};

static void write_stats(void) {
  FILE *out = fopen(fs.stats_path, "a");
  if (!out) return;
  for (int op = 0; op < OP_COUNT; op++) fprintf(out, "%s %ld ", op_names[op], atomic_exchange(&fs.calls[op], 0));
  fprintf(out, "peak_in_flight %d\n", atomic_exchange(&fs.peak_in_flight, 0));
  fclose(out);
}

// Answers SIGUSR1, which every other thread keeps blocked.
static void *stats_thread(void *unused) {
  (void)unused;
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGUSR1);
  for (;;) {
    int signal_number;
    if (sigwait(&wanted, &signal_number) == 0) write_stats();
  }
  return NULL;
}

static int start_stats_thread(void) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, NULL);
  if (!fs.stats_path) return 1;
  pthread_t thread;
  return pthread_create(&thread, NULL, stats_thread, NULL) == 0 && pthread_detach(thread) == 0;
}

static int usage(void) {
  fprintf(stderr, "usage: slowfs [--delay-us N] [--threads N] [--stats FILE] SOURCE MOUNTPOINT\n");
  return 2;
}

static int serve(const char *mountpoint) {
  char *fuse_argv[] = {"slowfs", "-o", "ro,fsname=slowfs,subtype=slowfs", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  struct fuse *fuse = fuse_new(&args, &slow_operations, sizeof slow_operations, NULL);
  if (!fuse) return 1;
  int status = 1;
  if (fuse_mount(fuse, mountpoint) == 0) {
    if (fuse_set_signal_handlers(fuse_get_session(fuse)) == 0) {
      struct fuse_loop_config *loop = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(loop, fs.threads);
      fuse_loop_cfg_set_idle_threads(loop, fs.threads);  // no thread churn between bursts
      fuse_loop_cfg_set_clone_fd(loop, 1);
      status = fuse_loop_mt(fuse, loop) == 0 ? 0 : 1;
      fuse_loop_cfg_destroy(loop);
      fuse_remove_signal_handlers(fuse_get_session(fuse));
    }
    fuse_unmount(fuse);
  }
  fuse_destroy(fuse);
  fuse_opt_free_args(&args);
  return status;
}

int main(int argc, char **argv) {
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (strcmp(argv[i], "--delay-us") == 0) fs.delay_ns = atol(argv[i + 1]) * 1000L;
    else if (strcmp(argv[i], "--threads") == 0) fs.threads = (unsigned)atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--stats") == 0) fs.stats_path = argv[i + 1];
    else return usage();
  }
  if (argc - i != 2 || fs.delay_ns < 0 || fs.threads < 1) return usage();
  if (!realpath(argv[i], fs.source)) {
    perror(argv[i]);
    return 1;
  }
  if (strcmp(fs.source, "/") == 0) fs.source[0] = '\0';
  // The default slack of 50 us would stretch every short sleep by a quarter;
  // the loop's threads inherit this.
  prctl(PR_SET_TIMERSLACK, 1000UL);
  if (!start_stats_thread()) return 1;
  return serve(argv[i + 1]);
}
