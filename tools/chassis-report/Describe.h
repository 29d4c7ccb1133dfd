// The describe command: a chassis description drafted from the live tree,
// then tried with the driver's own discovery over the same tree, alone, as
// check --live tries an installed one.
//
//   chassis-report describe --vendor V --model M [--library PATH] BRIDGE...
//
// One BRIDGE (a slot path as tree prints it, or a PCI address
// [DDDD:]BB:DD.F; one out of range or with text after it is refused) stands
// for the bridges directly below it, in slot path order; several stand for
// exactly those, in the order given. The draft
// goes to standard output, what the driver would find with it to standard
// error. Exit status: 0 when the draft finds a chassis of exactly those
// bridges in that order and check --live says nothing about it; 1 when it
// does not, or when no description can tell the bridges apart (nothing is
// drafted then); 2 bad usage.
#pragma once

#include <cstdio>
#include <string>

// `argc` and `argv` are the arguments after "describe"; `replay`, when not
// empty, the recording to run over (--replay) in place of the live tree.
int RunDescribe(int argc, char** argv, const std::string& replay);

// "chassis-report <version>" to `out`; returns 0, the exit status.
int PrintVersion(FILE* out);
