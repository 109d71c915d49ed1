/*
 * Turns a page's media request into one vendor request and the vendor's answer into a small JSON
 * object. relay_media picks the handler by path name; the handler checks its needed field,
 * answering 400 before anything is sent, then builds the request and hands it to relay_json or
 * relay_bytes with a callback. The callback checks the vendor's answer and writes the 200 through
 * answer_object. If it throws Error instead, the relay answers 502, so each check has to come
 * before answer_object.
 */
#include "ai_gateway/media.h"

#include <utility>

#include "base/base64.h"
#include "base/ids.h"
#include "json/writer.h"

namespace tallow::ai_gateway {
namespace {

constexpr std::string_view kOcrInstruction =
    "识别图片或文件中的全部文字，按原有顺序输出，只输出识别出的文字本身。";

// Decided by exclusion, as in protocol_for: an unknown vendor type counts as chat completions. A
// vendor with a protocol of its own has to be added in both places.
bool chat_completions_type(std::string_view vendor_type) {
  return vendor_type != "anthropic" && vendor_type != "google";
}

// An empty key gives no header at all rather than a "Bearer " with nothing after it.
std::vector<std::pair<std::string, std::string>> bearer(const ChatCall& call) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!call.api_key.empty()) headers.emplace_back("Authorization", "Bearer " + call.api_key);
  return headers;
}

// Starts the answer with status 200, so it must be a callback's last step.
void answer_object(Answer& out, std::string_view key, json::Value value) {
  json::Object o;
  o.set(key, std::move(value));
  answer_json(out, 200, json::write(json::Value(std::move(o))));
}

void image_generate(const ChatCall& call, const json::Value& body, net::CancelFlag* cancel,
                    Answer& out) {
  const std::string prompt = string_member(body, "prompt").value_or("");
  if (prompt.empty()) return answer_json(out, 400, error_body("prompt 不能为空"));
  json::Object request;
  request.set("model", json::Value(call.model));
  request.set("prompt", json::Value(prompt));
  if (auto size = string_member(body, "size")) request.set("size", json::Value(*size));
  // Copied only when it is an integer; "n": "2" as a string is left out, and the vendor's default
  // applies.
  if (const json::Value* n = body.find("n"); n && n->is_integer()) request.set("n", *n);
  // The page's name is "responseFormat", the vendor's "response_format".
  if (auto format = string_member(body, "responseFormat"))
    request.set("response_format", json::Value(*format));
  relay_json(json_post(call.base_url + "/images/generations", json::Value(std::move(request)),
                       bearer(call)),
             call.api_key, cancel, out, [&](const json::Value& v) {
               const json::Value* data = v.find("data");
               // An empty list is refused like a missing one, so the page never gets a 200 without
               // an image.
               if (data == nullptr || !data->is_array() || data->as_array().empty())
                 throw Error("image 响应格式异常");
               answer_object(out, "images", *data);
             });
}

void tts(const ChatCall& call, const json::Value& body, net::CancelFlag* cancel, Answer& out) {
  const std::string input = string_member(body, "input").value_or("");
  if (input.empty()) return answer_json(out, 400, error_body("text 不能为空"));
  json::Object request;
  request.set("model", json::Value(call.model));
  request.set("input", json::Value(input));
  if (auto voice = string_member(body, "voice")) request.set("voice", json::Value(*voice));
  if (auto format = string_member(body, "responseFormat"))
    request.set("response_format", json::Value(*format));
  // The answer is raw audio, not JSON, so it goes through relay_bytes; relay_json would fail to
  // parse it. The page gets the bytes as base64 inside a JSON object.
  relay_bytes(json_post(call.base_url + "/audio/speech", json::Value(std::move(request)),
                        bearer(call)),
              call.api_key, cancel, out, [&](std::string_view audio, std::string_view) {
                if (audio.empty()) throw Error("tts 响应格式异常");
                answer_object(out, "audio_b64", json::Value(base::base64_encode(audio)));
              });
}

// A multipart/form-data body of text fields and one file.
std::string multipart(const std::string& boundary,
                      const std::vector<std::pair<std::string, std::string>>& fields,
                      std::string_view file_name, std::string_view mime, std::string_view bytes) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each field is a part of its own: the boundary line, a header naming the field, an empty
    // line, then the value.
    out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
  }
  std::string safe_name;
  // A quote would end the quoted file name early, and a line break would end the header line, so
  // each becomes "_": `a"b.wav` is sent as `a_b.wav`.
  for (const char c : file_name) safe_name += (c == '"' || c == '\r' || c == '\n') ? '_' : c;
  out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         safe_name + "\"\r\nContent-Type: " + std::string(mime) + "\r\n\r\n";
  // The file goes in byte for byte with no escaping, so the boundary must not occur within it; asr
  // makes one from a new UUID.
  out.append(bytes);
  // The two dashes after the boundary mark the end of the whole body.
  out += "\r\n--" + boundary + "--\r\n";
  return out;
}

void asr(const ChatCall& call, const json::Value& body, net::CancelFlag* cancel, Answer& out) {
  const std::string audio_b64 = string_member(body, "audioB64").value_or("");
  if (audio_b64.empty())
    return answer_json(out, 400, error_body("audio 字节或 audioUrl 至少传一个"));
  std::string audio;
  // Decoded before the request is built, so unreadable input is answered 400 as the page's mistake
  // and no vendor is contacted.
  try {
    audio = base::base64_decode(audio_b64);
  } catch (const Error& e) {
    return answer_json(out, 400, error_body("audioB64 不是 base64: " + e.text()));
  }
  std::vector<std::pair<std::string, std::string>> fields{{"model", call.model}};
  if (auto language = string_member(body, "language")) fields.emplace_back("language", *language);
  std::string mime = string_member(body, "mime").value_or("application/octet-stream");
  // The type is written into a header line of the file part, where a line break would start
  // another header.
  for (char& c : mime) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const std::string boundary = "tallowmere-" + base::new_uuid_v4();
  // Filled in by hand because json_post would write a JSON body and its Content-Type. The boundary
  // in the header and the one in the body must be the same string.
  net::HttpRequest request;
  request.method = "POST";
  request.url = call.base_url + "/audio/transcriptions";
  request.headers = bearer(call);
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.body = multipart(boundary, fields, string_member(body, "fileName").value_or("audio"),
                           mime, audio);
  relay_json(std::move(request), call.api_key, cancel, out, [&](const json::Value& v) {
    auto text = string_member(v, "text");
    // An empty transcript is a valid answer, as for a silent recording; only a missing or
    // non-string "text" is an error.
    if (!text) throw Error("asr 响应格式异常");
    answer_object(out, "text", json::Value(*text));
  });
}

// Takes the call by value because it replaces the messages and the stream flag, and the caller's
// call must stay as it was.
void ocr(ChatCall call, const json::Value& body, net::CancelFlag* cancel, Answer& out) {
  std::string data = string_member(body, "imageB64").value_or("");
  std::string mime = "image/png";
  // An image wins over a file when both are given. "mime" is read only for a file, with PDF as the
  // default; an image is labelled PNG.
  if (data.empty()) {
    data = string_member(body, "fileB64").value_or("");
    if (data.empty()) return answer_json(out, 400, error_body("imageB64 不能为空"));
    mime = string_member(body, "mime").value_or("application/pdf");
  }
  // A full data URL is accepted too: "data:image/png;base64,AAAA" is cut to "AAAA", and the prefix
  // is built anew below.
  if (data.starts_with("data:")) data.erase(0, data.find(',') + 1);
  json::Object text_part;
  text_part.set("type", json::Value("text"));
  text_part.set("text", json::Value(kOcrInstruction));
  json::Object url;
  url.set("url", json::Value("data:" + mime + ";base64," + data));
  json::Object image_part;
  image_part.set("type", json::Value("image_url"));
  image_part.set("image_url", json::Value(std::move(url)));
  json::Object message;
  message.set("role", json::Value("user"));
  message.set("content", json::Value(json::Array{json::Value(std::move(text_part)),
                                                 json::Value(std::move(image_part))}));
  call.messages = json::Value(json::Array{json::Value(std::move(message))});
  // The answer is read whole by read_answer, so the vendor must not be asked for a stream.
  call.stream = false;
  const Protocol& protocol = protocol_for(call.vendor_type);
  relay_json(protocol.chat_request(call), call.api_key, cancel, out, [&](const json::Value& v) {
    ChatAnswer answer = protocol.read_answer(v);
    // Only absent content is an error; an empty text passes, as for a picture without writing.
    if (!answer.content) throw Error("OCR 响应格式异常");
    answer_object(out, "text", json::Value(*answer.content));
  });
}

}  // namespace

bool media_path(std::string_view name) noexcept {
  return name == "image-generate" || name == "tts" || name == "asr" || name == "ocr";
}

bool media_supported(std::string_view vendor_type, std::string_view name) noexcept {
  // "ocr" is an ordinary chat request, so every vendor type can serve it; the other paths exist
  // only for chat completions. The name itself is not checked here; media_path does that.
  return name == "ocr" || chat_completions_type(vendor_type);
}

void relay_media(std::string_view name, const ChatCall& call, const json::Value& body,
                 net::CancelFlag* cancel, Answer& out) {
  if (name == "image-generate") return image_generate(call, body, cancel, out);
  if (name == "tts") return tts(call, body, cancel, out);
  if (name == "asr") return asr(call, body, cancel, out);
  // Any name not matched above ends up here, so callers should have checked it with media_path.
  ocr(call, body, cancel, out);
}

}  // namespace tallow::ai_gateway
