// Memory the kernel hands out afresh is slow to touch on virtual machines
// (tens of microseconds a page), and glibc gives every freed block of 128 KiB
// or more back at once: a call with a large answer (a megabyte of work report
// passes through some twenty megabytes of buffers) would touch all of it anew
// each time. KeepFreedMemory keeps freed memory in the process, in few
// arenas, so that a call reuses what earlier calls touched. Call it first
// thing in main.
#pragma once

namespace kmcp::memory {

void KeepFreedMemory();

}  // namespace kmcp::memory
