#pragma once
// The process's memory: one heap for every thread.

// Makes every thread allocate from the one heap of the process; glibc otherwise gives threads
// heaps of their own. Call first in main, before any thread starts.
void UseOneHeapForAllThreads();
