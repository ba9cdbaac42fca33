// The three standard descriptors, made safe before anything else opens a descriptor.
#ifndef ORBELIN_HOST_STANDARD_STREAMS_H
#define ORBELIN_HOST_STANDARD_STREAMS_H

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, so that the next descriptor
// the process opens (the bus socket, a hidraw node) never takes a standard stream's number: a
// closed stdin then reads as end of input, a closed stdout or stderr discards. False when one of
// them could not be made; the caller ends the process then, since it can promise nothing.
bool OpenMissingStandardStreams();

#endif  // ORBELIN_HOST_STANDARD_STREAMS_H
