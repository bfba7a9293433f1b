#pragma once
// Faults of two system calls as some filesystems have them, for the program this is linked
// into: its renameat2 and flock replace the C library's for the whole program and pass
// through to the kernel unless a fault below is in force.

namespace trevane::testing {

// While it lives, renameat2 with RENAME_NOREPLACE fails with `error`, as NFS, many FUSE
// filesystems and Ceph answer.
class NoReplaceRefused {
 public:
  explicit NoReplaceRefused(int error);
  ~NoReplaceRefused();
  NoReplaceRefused(const NoReplaceRefused&) = delete;
  NoReplaceRefused& operator=(const NoReplaceRefused&) = delete;
};

// While it lives, every flock fails with `error`.
class LockFails {
 public:
  explicit LockFails(int error);
  ~LockFails();
  LockFails(const LockFails&) = delete;
  LockFails& operator=(const LockFails&) = delete;
};

}  // namespace trevane::testing
