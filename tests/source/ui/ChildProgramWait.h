#pragma once
// How long a test waits for a program it started (the program itself, a tool that reads its
// output) to end. A machine busy with other work may take minutes where an idle one takes
// seconds, so no wait has a bound of its own that such a machine could pass: each waits as long
// as the test run lets one test run (its timeout, 300 s), and a child that hangs fails with the
// test.

inline constexpr int kChildProgramWaitMs = 290 * 1000;
