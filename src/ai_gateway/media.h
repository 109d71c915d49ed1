#pragma once
// The gateway's media paths for the chat-completions protocol: "image-generate" to
// "/images/generations", "tts" to "/audio/speech", "asr" to "/audio/transcriptions"; "ocr" is one
// chat request carrying the image or file and an instruction to return its text.
#include <string_view>

#include "ai_gateway/protocol.h"
#include "ai_gateway/relay.h"
#include "json/value.h"

namespace tallow::ai_gateway {

// Whether the path name ("tts", …) is one of the media paths above.
bool media_path(std::string_view name) noexcept;
// Whether the gateway maps that media path for the vendor type.
bool media_supported(std::string_view vendor_type, std::string_view name) noexcept;

// Relays one media request; one whose needed field is missing or unreadable is answered 400 with
// a text naming that field.
void relay_media(std::string_view name, const ChatCall& call, const json::Value& body,
                 net::CancelFlag* cancel, Answer& out);

}  // namespace tallow::ai_gateway
