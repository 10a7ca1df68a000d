#pragma once
// Copies the user's settings file into the program log, line by line and
// unparsed, so that a log shows what the user had set. The lines follow one
// stamped "User Settings:" line without stamps of their own, each whole
// however long (up to a zero byte, where a line ends). Nothing here fails: a
// missing file leaves the header alone.

// Writes the header and each line of the settings file through
// LogIncremental on the program log.
void DumpUserSettings();
