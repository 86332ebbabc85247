#pragma once

#include <QtGlobal>

// Names shared across the program: keys of the cloud replies and configuration, the record file
// name and the build constants. Every unit that compares or builds one of these texts uses the
// constant, so that a key is spelt exactly once.

namespace constants {

// Cloud replies (code/msg/data contract) and the token reply.
inline constexpr char kCode[] = "code";
inline constexpr char kData[] = "data";
inline constexpr char kSn[] = "sn";
inline constexpr char kToken[] = "token";
inline constexpr char kExpire[] = "expire";

// Cloud configuration.
inline constexpr char kWebUrl[] = "web_url";
inline constexpr char kConfig[] = "config";
inline constexpr char kChannel[] = "channel";
inline constexpr char kMorletChannel[] = "morlet";
inline constexpr char kKorvanaAsrPrefix[] = "korvana_asr";  // joined as "%1_%2" with a language
inline constexpr char kAppId[] = "appid";
inline constexpr char kApiKey[] = "apikey";
inline constexpr char kApiSecret[] = "apisecret";

// Appended to a record folder as given (no separator check) to name its record file.
inline constexpr char kReplyJsonSuffix[] = "/reply.json";

// Build constants.
inline constexpr char kBuildChannel[] = "general";
inline constexpr char kAppVersion[] = "1.0.16";
inline constexpr char kPlatform[] = "win";  // a wire value the cloud reads, kept as it is

// The program's file name, and the folder name of its per-user files (settings live in
// <config>/Zephrin/).
inline constexpr char kProgramName[] = "Zephrin";

// Single instance: the name only one running instance may hold, and the notice a second start
// sends to the running one. The notice goes to a socket of this name beside the lock, so it
// reaches only the instance that holds the same user's lock (a loopback port would be shared by
// every account on the computer).
inline constexpr char kSingleInstanceName[] = "tarvikmouse_20240712_v10";
inline constexpr char kSingleInstanceNotice[] = "tavrix already open";
inline constexpr char kSingleInstanceSocket[] = "tarvikmouse_20240712_v10.notice";

}  // namespace constants
