// How the process asks the C library's allocator to treat its memory. The
// hook port takes request bodies of up to megabytes in bursts (a flood of
// large prompts, a transcript pasted whole); without this, what such a burst
// took would stay with the process long after it passed.
#pragma once

namespace perivo {

// Blocks of a megabyte or more get mappings of their own, handed back to the
// system as soon as they are freed. Called once, at the program's start;
// calling it again changes nothing.
void tune_allocator();

// Hands the free memory at the top of every heap back to the system. Costs a
// walk over the heaps: for after a burst has passed, not after every request.
void release_free_memory();

}  // namespace perivo
