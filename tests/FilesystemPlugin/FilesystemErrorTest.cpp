/*
 * Pins the codes and wording of the plugin's errors, then follows them along the path a failed
 * call takes. Factory functions build a FilesystemError, mapError turns a library or platform
 * failure into one, and rejectCall hands its message and code to the bridge call. The method name
 * quoted in many messages comes from the TAVFileMethod enum, so its conversion to and from text is
 * checked as well. Expected strings are compared in full, so a change of wording or punctuation
 * fails here.
 */
#include "FilesystemPlugin/FilesystemError.h"

#include <gtest/gtest.h>

#include "FilesystemPlugin/TAVFileMethod.h"
#include "tests/support/RecordingCall.h"

using M = TAVFileMethod;
using filesystem::TAVFileMethodFromRawValue;
using filesystem::TAVFileMethodOfCall;
using filesystem::mapError;
using filesystem::rawValue;

// Variants of one error share a code and differ in their text: a given path is quoted, and a cause
// is appended after a colon. So invalidPath with "a/b.txt" reads "Invalid 'a/b.txt' path.", and a
// cause adds its own description to such a text.
TEST(FilesystemError, MessagesAndCodes) {
  struct Case {
    FilesystemError error;
    // The platform error row shows what is kept of a cause: domain "POSIX" and number 13 are
    // dropped, and just "Permission denied" follows "'copy' failed with: ".
    std::string code, message;
  } cases[] = {
      {FilesystemError::invalidInput(M::writeFile), "KD-PLUG-FILE-0005", "The 'writeFile' input parameters aren't valid."},
      {FilesystemError::invalidPath(""), "KD-PLUG-FILE-0006", "Invalid path."},
      {FilesystemError::invalidPath("a/b.txt"), "KD-PLUG-FILE-0006", "Invalid 'a/b.txt' path."},
      {FilesystemError::invalidPath("", TAVFILEFileManagerError::cantCreateURL("")), "KD-PLUG-FILE-0006",
       "Invalid path: Can't create URL for path ''."},
      {FilesystemError::invalidPath("../x", TAVFILEFileManagerError::pathEscapesDirectory("/s/x", "/s/Documents")),
       "KD-PLUG-FILE-0006", "Invalid '../x' path: Resolved path '/s/x' is outside of directory '/s/Documents'."},
      {FilesystemError::fileNotFound(M::stat, ""), "KD-PLUG-FILE-0008", "'stat' failed because file does not exist."},
      {FilesystemError::fileNotFound(M::readFile, "file:///d/a.txt"), "KD-PLUG-FILE-0008",
       "'readFile' failed because file at 'file:///d/a.txt' does not exist."},
      {FilesystemError::directoryAlreadyExists(""), "KD-PLUG-FILE-0010",
       "Directory already exists, cannot be overwritten."},
      {FilesystemError::directoryAlreadyExists("file:///d/x/"), "KD-PLUG-FILE-0010",
       "Directory at 'file:///d/x/' already exists, cannot be overwritten."},
      {FilesystemError::operationFailed(M::readFile, TAVFILEFileManagerError::cantDecodeData(TAVFILEStringEncoding::utf8)),
       "KD-PLUG-FILE-0013", "'readFile' failed with: Can't decode data using encoding .utf8."},
      {FilesystemError::operationFailed(M::copy, platform::PlatformError{"POSIX", 13, "Permission denied"}),
       "KD-PLUG-FILE-0013", "'copy' failed with: Permission denied"},
      {FilesystemError::bridgeNotInitialised(), "KD-PLUG-FILE-0004", "Gangway bridge isn't initialized."},
      {FilesystemError::parentDirectoryMissing(), "KD-PLUG-FILE-0011",
       "Missing parent directory - possibly recursive=false was passed or parent directory creation failed."},
      {FilesystemError::cannotDeleteChildren(), "KD-PLUG-FILE-0012",
       "Cannot delete directory with children; received recursive=false but directory has contents."},
  };
  for (const auto& c : cases) {
    // The expected message is printed on a mismatch because rows share codes, so the code alone
    // would not tell which row failed.
    EXPECT_EQ(c.error.code(), c.code) << c.message;
    EXPECT_EQ(c.error.description(), c.message);
  }
}

// Four failures keep a code of their own: an existing directory 0010, a directory that is not
// empty 0012, a missing file 0008 and a missing parent 0011. The other rows fall through to 0013,
// which wraps the cause's description behind the method name.
TEST(FilesystemError, MapsLibraryFailuresInOrder) {
  const std::string path = "file:///sandbox/Documents/x";
  struct Case {
    // One type carries directory, file manager, chunk publisher and platform errors, so mapError
    // has to tell them apart by the kind it holds.
    TAVFILEFailure failure;
    // Shows up in the text of codes 0008 and 0013 but not in that of 0010, 0011 and 0012, whose
    // wording is the same for any method.
    TAVFileMethod method;
    std::string code, message;
  } cases[] = {
      {TAVFILEDirectoryManagerError::alreadyExists(), M::mkdir, "KD-PLUG-FILE-0010",
       "Directory at '" + path + "' already exists, cannot be overwritten."},
      {TAVFILEDirectoryManagerError::notEmpty(), M::rmdir, "KD-PLUG-FILE-0012",
       "Cannot delete directory with children; received recursive=false but directory has contents."},
      // The library's own path is not used: the caller's is.
      {TAVFILEFileManagerError::fileNotFound("/elsewhere"), M::stat, "KD-PLUG-FILE-0008",
       "'stat' failed because file at '" + path + "' does not exist."},
      {TAVFILEFileManagerError::missingParentFolder(), M::writeFile, "KD-PLUG-FILE-0011",
       "Missing parent directory - possibly recursive=false was passed or parent directory creation failed."},
      {TAVFILEFileManagerError::cantCreateURL(""), M::readFile, "KD-PLUG-FILE-0013",
       "'readFile' failed with: Can't create URL for path ''."},
      {TAVFILEFileManagerError::directoryNotFound("a"), M::readdir, "KD-PLUG-FILE-0013",
       "'readdir' failed with: Can't find directory at path 'a'."},
      {TAVFILEFileManagerError::pathEscapesDirectory("/a", "/b"), M::copy, "KD-PLUG-FILE-0013",
       "'copy' failed with: Resolved path '/a' is outside of directory '/b'."},
      {TAVFILEChunkPublisherError::cantEncodeData(TAVFILEStringEncoding::utf16), M::readFileInChunks,
       "KD-PLUG-FILE-0013", "'readFileInChunks' failed with: Can't encode data using encoding .utf16."},
      {TAVFILEChunkPublisherError::notAbleToReadFile(), M::readFileInChunks, "KD-PLUG-FILE-0013",
       "'readFileInChunks' failed with: Can't read file."},
      {platform::PlatformError{"POSIX", 21, "Is a directory"}, M::readFile, "KD-PLUG-FILE-0013",
       "'readFile' failed with: Is a directory"},
  };
  for (const auto& c : cases) {
    FilesystemError error = mapError(c.failure, path, c.method);
    EXPECT_EQ(error.code(), c.code) << c.message;
    EXPECT_EQ(error.description(), c.message);
  }
}

TEST(FilesystemError, MethodNamesAreExactAndUnknownCallsNameGetUri) {
  // The order matters: each index must equal the enum's numeric value, so "rmdir" at index 6
  // requires M::rmdir to be 6.
  const char* names[] = {"readFile", "readFileInChunks", "writeFile", "appendFile", "deleteFile", "mkdir",
                         "rmdir",    "readdir",          "stat",      "getUri",     "rename",     "copy"};
  // The bound is written apart from the array, so a name added above is not tested until 12 is
  // raised too.
  for (int i = 0; i < 12; ++i) {
    auto method = TAVFileMethodFromRawValue(names[i]);
    // Ends the test on an unknown name, because the next lines dereference the optional.
    ASSERT_TRUE(method) << names[i];
    EXPECT_EQ(static_cast<int>(*method), i);
    EXPECT_EQ(rawValue(*method), names[i]);
  }
  // Matching is exact, with no folding of case and no trimming: "readfile" and "readFile " both
  // fail. checkPermissions and downloadFile are calls of the plugin that have no enum value.
  for (const char* other : {"ReadFile", "readfile", "", "checkPermissions", "downloadFile", "readFile "})
    EXPECT_EQ(TAVFileMethodFromRawValue(other), std::nullopt) << other;

  // A call whose name has no enum value falls back to getUri, so an error built for
  // checkPermissions names a method the caller did not use.
  testsupport::RecordingCall unknown("Filesystem", "checkPermissions", {});
  EXPECT_EQ(FilesystemError::invalidInput(TAVFileMethodOfCall(*unknown.call)).description(),
            "The 'getUri' input parameters aren't valid.");
  testsupport::RecordingCall known("Filesystem", "rmdir", {});
  EXPECT_EQ(TAVFileMethodOfCall(*known.call), M::rmdir);
}

TEST(FilesystemError, RejectsWithMessageAndCodeOnly) {
  testsupport::RecordingCall call("Filesystem", "stat", {});
  // Set before the rejection so that the checks at the end can tell whether rejectCall touches the
  // flag.
  call.call->setKeepAlive(true);
  FilesystemError::fileNotFound(M::stat, "").rejectCall(*call.call);
  ASSERT_EQ(call.answers().size(), 1u);
  const auto answer = call.answers()[0];
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.rejection.message, "'stat' failed because file does not exist.");
  EXPECT_EQ(answer.rejection.code, "KD-PLUG-FILE-0008");
  // The optional parts stay absent, not empty, even though the error type can describe a cause.
  EXPECT_EQ(answer.rejection.underlyingError, std::nullopt);
  EXPECT_EQ(answer.rejection.data, std::nullopt);
  EXPECT_TRUE(call.call->keepAlive());  // left as it was
  // A rejection finishes the call although it is still marked keep-alive.
  EXPECT_TRUE(call.call->isFinished());
}
