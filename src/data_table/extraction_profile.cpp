#include "data_table/extraction_profile.h"

namespace tallow::data_table {

TALLOW_JSON_DEFINE_RECORD(ExtractionProfile, "ExtractionProfile",
                          field("recognitionMode", &ExtractionProfile::recognition_mode),
                          field("structuringMode", &ExtractionProfile::structuring_mode),
                          field("allowVisionEscalation",
                                &ExtractionProfile::allow_vision_escalation),
                          field("preprocessingVersion", &ExtractionProfile::preprocessing_version),
                          field("pipelineVersion", &ExtractionProfile::pipeline_version),
                          optional("autoApply", &ExtractionProfile::auto_apply).skip_if_none())

}  // namespace tallow::data_table
