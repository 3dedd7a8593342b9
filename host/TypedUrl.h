// encodeTypedUrl: a URL as a person types it on the command line, made into
// URL text the platform's parser accepts. Bytes a URL may hold stay as they
// are (so an escape already present is kept); every other byte (spaces,
// controls, UTF-8 sequences of non-ASCII text, a "%" that starts no escape)
// is percent-encoded. Pure function.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string encodeTypedUrl(std::string_view text);

}  // namespace host
