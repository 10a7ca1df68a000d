#pragma once
// The runtime version these programs are built for, as text. It sits at the
// bottom of the tree because crash reporting hands it to the crash handler,
// while the start-up tools put it in the log banner and answer it as
// TolvaVRVersionAsString.
//
// A constant: nothing here can fail.

// Major, minor and build number joined by ".".
constexpr char k_pchTolvaVRVersion[] = "2.14.5";
