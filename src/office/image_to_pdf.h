#pragma once
// One image file on the local disk as a one-page PDF at 300 dots per inch: centred, at least
// 10 mm from every edge, on the requested paper, which grows when the image would not fit (the
// image is never scaled or cropped).
#include <cstdint>
#include <vector>

#include "office/office_params.h"

namespace tallow::office {

// Image files past this size are refused (one of exactly this size is taken).
inline constexpr std::uint64_t kMaxImageFileBytes = 200ull << 20;

// Reads and decodes the image and returns the PDF's bytes; writes nothing. Throws Error
// "获取图片文件信息失败: {path} ({text})", "图片文件过大({n}MB),超过上限 200MB。请压缩图片或减小
// 分辨率后再转 PDF。", "读取图片文件失败: {path} ({text})", "图片字节为空", "图片解码失败(RawImage):
// {decoder text}" (also for images past the pixel cap), or "PDF 生成失败: {text}" when the writer
// fails.
std::vector<std::uint8_t> convert_image_to_pdf(const ConvertImageToPdfParams& params);

}  // namespace tallow::office
