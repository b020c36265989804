// The bench's floor walker: counts what FILTALLY *.* /S counts below a
// directory (regular files of any name and their bytes, in the directories
// reached through real directories whose names do not begin with a dot) doing
// only what that needs of the file system, as fast as this machine allows:
// no DOS names, no find records, no order. Its times are what every figure of
// the bench is measured against as well.
//
// Usage: floor THREADS [DIRECTORY]
// Prints "files N", "bytes N" and "directories N" (the start included) and
// exits 0; exits 1 with a message on a failure that would make a count wrong.
//
// Each thread has a queue of its own (a stack for itself, stolen from at the
// far end by the others) of jobs: a directory to read, or a batch of up to
// 256 entries of a directory's listing to look up, so that the stats of one
// big directory are shared out. A directory is opened below its parent's
// descriptor, which stays open until the last of its subdirectories is
// opened. A thread reading a big directory reads on only while the others
// keep up with its batches, so few listings wait in memory. A thread with
// nothing to do sleeps on a condition variable until a job is offered or the
// walk is over.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { LISTING_BYTES = 64 * 1024, BATCH_ENTRIES = 256, MAX_THREADS = 1024 };

struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// An open directory that jobs still need; closed when the last lets go.
struct open_dir {
  int fd;
  atomic_int users;
};

// One getdents64 buffer shared by the batches cut from it.
struct listing {
  atomic_int users;
  _Alignas(8) char bytes[LISTING_BYTES];  // records of 8-byte aligned lengths
};

struct job {
  struct open_dir *dir;       // the parent to open below, or the directory of the batch
  char *name;                 // a directory job's name (its own allocation); NULL for a batch
  struct listing *listing;    // a batch's buffer
  int start, end;             // a batch's byte range in the buffer
};

struct queue {
  pthread_mutex_t lock;
  struct job *jobs;
  size_t head, tail, room;  // jobs[head, tail) are queued; the owner takes at the tail
};

struct totals {
  uint64_t files, bytes, directories;
};

static struct queue queues[MAX_THREADS];
static int thread_count;
static atomic_long offered;      // jobs queued and not yet taken (may dip below 0 for a moment)
static atomic_long unfinished;   // jobs queued or running; 0 ends the walk
static atomic_int sleepers;
static atomic_bool walk_over;
static pthread_mutex_t idle_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t idle_wake = PTHREAD_COND_INITIALIZER;

static void die(const char *what, const char *name, int error) {
  fprintf(stderr, "floor: %s %s: %s\n", what, name ? name : "", strerror(error));
  exit(1);
}

static void *allocate(size_t bytes) {
  void *memory = malloc(bytes);
  if (!memory) die("out of memory", NULL, ENOMEM);
  return memory;
}

static char *copy_name(const char *name) {
  size_t bytes = strlen(name) + 1;
  return memcpy(allocate(bytes), name, bytes);
}

static void release_dir(struct open_dir *dir) {
  if (atomic_fetch_sub(&dir->users, 1) == 1) {
    close(dir->fd);
    free(dir);
  }
}

static void release_listing(struct listing *listing) {
  if (atomic_fetch_sub(&listing->users, 1) == 1) free(listing);
}

static void push(int self, struct job job) {
  struct queue *queue = &queues[self];
  atomic_fetch_add(&unfinished, 1);
  pthread_mutex_lock(&queue->lock);
  if (queue->tail == queue->room) {
    size_t queued = queue->tail - queue->head;
    if (queue->head > queue->room / 2) {  // room at the front: slide down
      memmove(queue->jobs, queue->jobs + queue->head, queued * sizeof *queue->jobs);
    } else {
      struct job *grown = allocate(2 * queue->room * sizeof *grown);
      memcpy(grown, queue->jobs + queue->head, queued * sizeof *grown);
      free(queue->jobs);
      queue->jobs = grown;
      queue->room *= 2;
    }
    queue->head = 0;
    queue->tail = queued;
  }
  queue->jobs[queue->tail++] = job;
  pthread_mutex_unlock(&queue->lock);
  // A sleeper counts itself before it looks at `offered`, and this looks at
  // the sleepers after counting the job: one of the two sees the other.
  atomic_fetch_add(&offered, 1);
  if (atomic_load(&sleepers) > 0) {
    pthread_mutex_lock(&idle_lock);
    pthread_cond_signal(&idle_wake);
    pthread_mutex_unlock(&idle_lock);
  }
}

// Takes a job from the tail of `self`'s queue (own = 1) or the head of
// another's; 1 when it got one.
static int take_from(int owner, int own, struct job *job) {
  struct queue *queue = &queues[owner];
  int got = 0;
  pthread_mutex_lock(&queue->lock);
  if (queue->head < queue->tail) {
    *job = own ? queue->jobs[--queue->tail] : queue->jobs[queue->head++];
    got = 1;
  }
  pthread_mutex_unlock(&queue->lock);
  if (got) atomic_fetch_sub(&offered, 1);
  return got;
}

// Takes the batch at the tail of `self`'s own queue, when there is one.
static int take_own_batch(int self, struct job *job) {
  struct queue *queue = &queues[self];
  int got = 0;
  pthread_mutex_lock(&queue->lock);
  if (queue->head < queue->tail && !queue->jobs[queue->tail - 1].name) {
    *job = queue->jobs[--queue->tail];
    got = 1;
  }
  pthread_mutex_unlock(&queue->lock);
  if (got) atomic_fetch_sub(&offered, 1);
  return got;
}

static int take(int self, struct job *job) {
  if (take_from(self, 1, job)) return 1;
  for (int step = 1; step < thread_count; ++step) {
    if (take_from((self + step) % thread_count, 0, job)) return 1;
  }
  return 0;
}

static void finish_job(void) {
  if (atomic_fetch_sub(&unfinished, 1) == 1) {
    pthread_mutex_lock(&idle_lock);
    atomic_store(&walk_over, 1);
    pthread_cond_broadcast(&idle_wake);
    pthread_mutex_unlock(&idle_lock);
  }
}

// Waits until a job may be there to take; 0 when the walk is over.
static int wait_for_work(void) {
  pthread_mutex_lock(&idle_lock);
  atomic_fetch_add(&sleepers, 1);
  while (atomic_load(&offered) <= 0 && !atomic_load(&walk_over)) pthread_cond_wait(&idle_wake, &idle_lock);
  atomic_fetch_sub(&sleepers, 1);
  pthread_mutex_unlock(&idle_lock);
  return !atomic_load(&walk_over);
}

static int is_dot_or_dot_dot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Looks up the entries in bytes [start, end) of a listing of `dir`: counts
// the regular files, queues the subdirectories the walk enters.
static void look_up(int self, struct open_dir *dir, const char *bytes, int start, int end,
                    struct totals *totals) {
  for (int at = start; at < end;) {
    const struct linux_dirent64 *entry = (const void *)(bytes + at);
    at += entry->d_reclen;
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    struct stat st;
    if (fstatat(dir->fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      die("cannot look up", entry->d_name, errno);
    }
    if (S_ISREG(st.st_mode)) {
      totals->files++;
      totals->bytes += (uint64_t)st.st_size;
    } else if (S_ISDIR(st.st_mode) && entry->d_name[0] != '.') {  // a dot-name hides a directory
      atomic_fetch_add(&dir->users, 1);
      push(self, (struct job){.dir = dir, .name = copy_name(entry->d_name)});
    }
  }
}

static void run_job(int self, struct job job, struct totals *totals);

// The byte offsets that cut `length` bytes of listing into batches of
// BATCH_ENTRIES entries; their count (at least 1) in *cuts_made.
static int *batch_cuts(const char *bytes, int length, int *cuts_made) {
  int entries = 0;
  for (int at = 0; at < length; at += ((const struct linux_dirent64 *)(bytes + at))->d_reclen) ++entries;
  int *cuts = allocate(sizeof *cuts * (size_t)(entries / BATCH_ENTRIES + 2));
  int count = 0, seen = 0;
  for (int at = 0; at < length; at += ((const struct linux_dirent64 *)(bytes + at))->d_reclen) {
    if (seen++ % BATCH_ENTRIES == 0) cuts[count++] = at;
  }
  cuts[count] = length;
  *cuts_made = count;
  return cuts;
}

// A listing buffer for `self`: the one it last used alone, else a new one.
static _Thread_local struct listing *spare_listing;

static struct listing *new_listing(void) {
  struct listing *listing = spare_listing ? spare_listing : allocate(sizeof *listing);
  spare_listing = NULL;
  atomic_init(&listing->users, 1);
  return listing;
}

// Looks up one buffer of a listing: itself when it is small or nobody could
// help, else offered in batches, so that the reading of a big directory
// goes on while others look up what it has read.
static void look_up_listing(int self, struct open_dir *dir, struct listing *listing, int length,
                            struct totals *totals) {
  int batches = 0;
  int *cuts = thread_count > 1 ? batch_cuts(listing->bytes, length, &batches) : NULL;
  if (batches <= 1) {
    look_up(self, dir, listing->bytes, 0, length, totals);
    spare_listing = listing;  // nobody else has seen it
  } else {
    atomic_store(&listing->users, batches);
    for (int batch = 0; batch < batches; ++batch) {
      atomic_fetch_add(&dir->users, 1);
      push(self, (struct job){.dir = dir, .listing = listing, .start = cuts[batch], .end = cuts[batch + 1]});
    }
    // Reads on only when the others keep up, so that listings read ahead
    // stay few.
    struct job job;
    while (atomic_load(&offered) > 2 * thread_count && take_own_batch(self, &job)) run_job(self, job, totals);
  }
  free(cuts);
}

// Opens and reads the directory `name` below `parent`; a directory that
// cannot be opened is searched and found empty, as FILTALLY takes it.
static void read_directory(int self, struct open_dir *parent, const char *name, struct totals *totals) {
  totals->directories++;
  int fd = openat(parent->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int error = errno;
  release_dir(parent);
  if (fd < 0) {
    if (error == EACCES || error == ENOENT || error == ENOTDIR || error == ELOOP) return;
    die("cannot open", name, error);
  }
  struct open_dir *dir = allocate(sizeof *dir);
  dir->fd = fd;
  atomic_init(&dir->users, 1);
  for (;;) {
    struct listing *listing = new_listing();
    long length = syscall(SYS_getdents64, fd, listing->bytes, sizeof listing->bytes);
    if (length <= 0) {
      spare_listing = listing;
      if (length < 0 && errno != ENOENT) die("cannot read", name, errno);
      break;
    }
    look_up_listing(self, dir, listing, (int)length, totals);
  }
  release_dir(dir);
}

static void run_job(int self, struct job job, struct totals *totals) {
  if (job.name) {
    read_directory(self, job.dir, job.name, totals);
    free(job.name);
  } else {
    look_up(self, job.dir, job.listing->bytes, job.start, job.end, totals);
    release_listing(job.listing);
    release_dir(job.dir);
  }
  finish_job();
}

struct worker {
  pthread_t thread;
  int self;
  struct totals totals;
};

static void *work(void *argument) {
  struct worker *worker = argument;
  struct job job;
  do {
    while (take(worker->self, &job)) run_job(worker->self, job, &worker->totals);
  } while (wait_for_work());
  return NULL;
}

// Lets the walk keep a descriptor open per directory under way, and grows
// the descriptor table once now rather than while threads open directories.
static void raise_descriptor_limit(void) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max < 65536 ? limit.rlim_max : 65536;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  int top = dup2(0, (int)limit.rlim_cur - 1);
  if (top >= 0) close(top);
}

int main(int argc, char **argv) {
  thread_count = argc > 1 ? atoi(argv[1]) : 0;
  if (argc < 2 || argc > 3 || thread_count < 1 || thread_count > MAX_THREADS) {
    fprintf(stderr, "usage: floor THREADS [DIRECTORY]\n");
    return 2;
  }
  raise_descriptor_limit();
  for (int i = 0; i < thread_count; ++i) {
    pthread_mutex_init(&queues[i].lock, NULL);
    queues[i].room = 1024;
    queues[i].jobs = allocate(queues[i].room * sizeof *queues[i].jobs);
  }
  struct open_dir *start = allocate(sizeof *start);
  start->fd = AT_FDCWD;
  atomic_init(&start->users, 2);  // never closed: the job's hold and this one
  push(0, (struct job){.dir = start, .name = copy_name(argc > 2 ? argv[2] : ".")});

  struct worker *workers = calloc((size_t)thread_count, sizeof *workers);
  if (!workers) die("out of memory", NULL, ENOMEM);
  for (int i = 1; i < thread_count; ++i) {
    workers[i].self = i;
    int error = pthread_create(&workers[i].thread, NULL, work, &workers[i]);
    if (error) die("cannot start a thread", NULL, error);
  }
  work(&workers[0]);
  struct totals sum = {0, 0, 0};
  for (int i = 0; i < thread_count; ++i) {
    if (i) pthread_join(workers[i].thread, NULL);
    sum.files += workers[i].totals.files;
    sum.bytes += workers[i].totals.bytes;
    sum.directories += workers[i].totals.directories;
  }
  printf("files %llu\nbytes %llu\ndirectories %llu\n", (unsigned long long)sum.files,
         (unsigned long long)sum.bytes, (unsigned long long)sum.directories);
  return fflush(stdout) == 0 ? 0 : 1;
}
