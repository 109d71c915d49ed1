/*
 * Exposes office::convert_image_to_pdf as a synchronous command that takes its whole request from
 * the single argument "params".
 */
#include "commands/convert/register.h"

#include "office/image_to_pdf.h"

namespace tallow::commands::convert {

void register_convert_commands(app::CommandRegistry& r) {
  using app::arg;
  r.add_sync("convert_image_to_pdf", &office::convert_image_to_pdf,
             arg<office::ConvertImageToPdfParams>("params"));
}

}  // namespace tallow::commands::convert
