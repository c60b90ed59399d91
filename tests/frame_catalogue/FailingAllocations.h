// Makes every allocation of the test program fail for a while, so that a test can show what
// code does when memory runs out. The replaced operators live in FailingAllocations.cpp.
#pragma once

// While on, every operator new throws std::bad_alloc.
void FailAllocations(bool on);
