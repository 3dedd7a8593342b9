/*
 * Checks the texts and the equality of the library's error types, both on their own and wrapped in
 * the common failure type. The wrapper can be built from a directory manager, file manager, chunk
 * publisher or platform error, passes on the message of what it holds and gives the held error
 * back by type. Nothing here touches the file system, so the paths in the rows are mere payloads.
 */
#include <gtest/gtest.h>

#include "TAVFilesystemLib/TAVFILEFailure.h"

namespace {

TEST(TAVFILEErrorTest, Messages) {
  // Each error converts implicitly to the failure type while the pair is built, so the messages
  // are read through the wrapper. Paths are quoted unchanged, spaces included, and an empty one
  // still gets its quotes. A platform error's message comes through without additions.
  const std::pair<TAVFILEFailure, std::string> rows[] = {
      {TAVFILEDirectoryManagerError::notEmpty(), "Directory is not empty."},
      {TAVFILEDirectoryManagerError::alreadyExists(), "The directory you are trying to create already exists."},
      {TAVFILEFileManagerError::cantCreateURL(""), "Can't create URL for path ''."},
      {TAVFILEFileManagerError::cantCreateURL("a b"), "Can't create URL for path 'a b'."},
      {TAVFILEFileManagerError::cantDecodeData(TAVFILEStringEncoding::utf8), "Can't decode data using encoding .utf8."},
      {TAVFILEFileManagerError::cantDecodeData(TAVFILEStringEncoding::ascii), "Can't decode data using encoding .ascii."},
      {TAVFILEFileManagerError::directoryNotFound("x/y"), "Can't find directory at path 'x/y'."},
      {TAVFILEFileManagerError::fileNotFound("/d/a b.txt"), "Can't find file at path '/d/a b.txt'."},
      {TAVFILEFileManagerError::pathEscapesDirectory("/r/x", "/r/Documents"),
       "Resolved path '/r/x' is outside of directory '/r/Documents'."},
      {TAVFILEFileManagerError::missingParentFolder(), "Parent folder doesn't exist."},
      {TAVFILEChunkPublisherError::cantEncodeData(TAVFILEStringEncoding::utf16), "Can't encode data using encoding .utf16."},
      {TAVFILEChunkPublisherError::notAbleToReadFile(), "Can't read file."},
      {platform::PlatformError{"POSIX", 2, "No such file or directory: /x"}, "No such file or directory: /x"},
  };
  for (const auto& [error, message] : rows) EXPECT_EQ(error.localizedDescription(), message);
}

TEST(TAVFILEErrorTest, EqualityIsByCaseAndPayload) {
  EXPECT_EQ(TAVFILEFileManagerError::fileNotFound("/a"), TAVFILEFileManagerError::fileNotFound("/a"));
  EXPECT_NE(TAVFILEFileManagerError::fileNotFound("/a"), TAVFILEFileManagerError::fileNotFound("/b"));
  // The payload is the same and only the case differs, so comparing payloads alone would not be
  // enough.
  EXPECT_NE(TAVFILEFileManagerError::fileNotFound("/a"), TAVFILEFileManagerError::directoryNotFound("/a"));
  EXPECT_EQ(TAVFILEFileManagerError::cantDecodeData(TAVFILEStringEncoding::utf8),
            TAVFILEFileManagerError::cantDecodeData(TAVFILEStringEncoding::utf8));
  EXPECT_NE(TAVFILEFileManagerError::cantDecodeData(TAVFILEStringEncoding::utf8),
            TAVFILEFileManagerError::cantDecodeData(TAVFILEStringEncoding::ascii));
  EXPECT_EQ(TAVFILEFileManagerError::missingParentFolder(), TAVFILEFileManagerError::missingParentFolder());
  EXPECT_NE(TAVFILEFileManagerError::missingParentFolder(), TAVFILEFileManagerError::cantCreateURL(""));
  EXPECT_NE(TAVFILEDirectoryManagerError::notEmpty(), TAVFILEDirectoryManagerError::alreadyExists());
  // These are two unrelated types with the same encoding as payload, and the wrapper must still
  // tell them apart.
  EXPECT_NE(TAVFILEFailure(TAVFILEChunkPublisherError::cantEncodeData(TAVFILEStringEncoding::utf8)),
            TAVFILEFailure(TAVFILEFileManagerError::cantDecodeData(TAVFILEStringEncoding::utf8)));
  TAVFILEFailure failure = TAVFILEDirectoryManagerError::notEmpty();
  // Asking for the held type gives a pointer to it, and asking for another type gives null. The
  // ASSERT guards the dereference that follows.
  ASSERT_NE(failure.get<TAVFILEDirectoryManagerError>(), nullptr);
  EXPECT_EQ(failure.get<TAVFILEDirectoryManagerError>()->value(), TAVFILEDirectoryManagerError::Case::notEmpty);
  EXPECT_EQ(failure.get<platform::PlatformError>(), nullptr);
}

}  // namespace
