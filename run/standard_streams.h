// The standard streams of a tool that writes files: what it does first.
//
// A process started with descriptor 0, 1 or 2 closed (`msgreplay c.ini >&-
// 2>&-`) gives that number to the next file it opens, and then whatever it
// prints lands in that file: a queue's messages file, the reject file. So
// the tool first opens the null device in place of each of the three that
// is closed, and runs on as if its output were sent there. On Windows a
// stream with no handle behind it is opened on NUL the same way.
#ifndef RUN_STANDARD_STREAMS_H
#define RUN_STANDARD_STREAMS_H

// Returns false where the null device cannot be opened: the tool must then
// end before it opens anything.
bool OpenNullInPlaceOfClosedStreams();

#endif  // RUN_STANDARD_STREAMS_H
