// Pure checks of the identification wrapper: the component's version
// texts against their minimums, and the system proxy setting split into
// host, port and credentials.
//
// Thread safety: pure functions.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/win_types.h"

using ComponentVersion = std::array<int, 4>;
inline constexpr ComponentVersion kMinControlVersion = {2, 2, 0, 5};
inline constexpr ComponentVersion kMinMusicIdVersion = {2, 4, 0, 6};

// `text` must read "<name> a.b.c.d" (exactly four numbers): E_INVALIDARG
// otherwise, E_FAIL when the version is below `minimum`, S_OK when it is
// at least that.
HRESULT CheckComponentVersion(std::string_view text, std::string_view name,
                              const ComponentVersion& minimum);

struct ProxySetting {
  std::string host;
  long port = 0;
  std::string user;
  std::string password;
};

// Reads a proxy setting: either the per-protocol form ("http=host:port;
// https=...": the text after "http=" is used) or a proxy address
// ("http://user:password@host:port/"). The host is split from the port at
// the first ':'; without a port it is 80 for a named host, else 0.
ProxySetting ParseProxySetting(std::string_view text);
