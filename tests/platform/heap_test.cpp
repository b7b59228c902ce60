#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap.h"

namespace {

// The heaps malloc keeps, as malloc_info lists them.
int HeapCount()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (!f)
        return -1;
    malloc_info(0, f);
    std::fclose(f);
    const std::string xml(text, size);
    std::free(text);
    int n = 0;
    for (size_t at = xml.find("<heap nr="); at != std::string::npos; at = xml.find("<heap nr=", at + 1))
        ++n;
    return n;
}

}  // namespace

// Qt's X event thread allocates the replies and events that the window thread frees; the
// window thread then builds its own objects in those blocks and grows them. In a heap of
// that thread's own they would pile up there while their old places stay resident.
TEST(Heap, WorkerThreadsAllocateFromTheOneHeap)
{
    UseOneHeapForAllThreads();
    std::vector<void*> blocks;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            blocks.push_back(std::malloc(40));
    });
    worker.join();
    for (void*& p : blocks)
        p = std::realloc(p, 264);
    for (void* p : blocks)
        std::free(p);
    EXPECT_EQ(HeapCount(), 1);
}
