// The "--self-test" report: key=value lines on standard output, ending in the verdict.
#ifndef ORBELIN_READERS_SELF_TEST_H
#define ORBELIN_READERS_SELF_TEST_H

// 0 when the verdict is OK, 1 when it is FAIL.
int SelfTest();

#endif  // ORBELIN_READERS_SELF_TEST_H
