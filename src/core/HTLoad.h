// Load results: the int that every protocol client and the access manager's
// open operation return. It lives below the clients so that none of them
// needs the manager that calls it.
//   LOAD_DONE     the client built the text object itself;
//   LOAD_NO_DATA  the access succeeded but gave nothing to show;
//   0 or more     an open descriptor to be read through the format dispatch;
//   LOAD_FAILED_DOCUMENT  a failure, of which the client built a document
//                 that tells the user why: shown, yet logged and counted as
//                 a failed load;
//   any other negative value: a failure.
#pragma once

constexpr int LOAD_DONE = 29999;
constexpr int LOAD_NO_DATA = -9999;
constexpr int LOAD_FAILED_DOCUMENT = -9998;

// Failures that several clients give for the address itself.
constexpr int LOAD_NO_ADDRESS = -3;    // no address at all (a null pointer)
constexpr int LOAD_EMPTY_ADDRESS = -2; // an empty address
