# The layer list of design.md §2, lowest first. A module may depend on, and include from, modules of
# its own layer and the layers below, never above; no command module reaches into another; the
# document converters stand on the low facilities alone. tm_module checks every DEPS entry against
# these rules when it is configured, and the build checks every quoted include of src/ on each run
# (cmake/check_layers.cmake), so an upward edge fails the build either way.
#
# A new module is added to its layer here; one missing from the table fails the configure step.

set(TM_LAYER_NAMES "base" "json, sqlite, zip, net, imaging" "app, context" "storage" "subsystems" "commands"
    "platform interfaces" "desktop, GTK host, tools")
set(TM_LAYER_1 base)
set(TM_LAYER_2 json sqlite zip net imaging)
# platform_system: the desktop interfaces the system commands program against (file manager,
# openers, printer, clipboard file lists, exit); platform_web: the web host interface that the
# browser tab commands program against. Their implementations stand above the commands.
set(TM_LAYER_3 app context platform_system platform_web)
set(TM_LAYER_4 data_root db migrations legacy_import)
# Layer 5 is ordered too, lowest first: a subsystem may use one listed before it, never one after,
# so no cycle can form among them. A data table is a resource and writes workbooks (mutations,
# office before data_table); removing a resource never calls into the data tables. The profile
# lifecycle comes last: activating a profile seeds it and runs the recovery of the others.
set(TM_LAYER_5 docparse chunker metadata queries mutations file_metadata seed office data_table
    table_templates auto_extraction directory_templates preview qrcode web browser media updates
    ai_gateway profiles)
# The layers whose modules are ordered among themselves as above.
set(TM_ORDERED_LAYERS 5)
set(TM_LAYER_6 "commands_*")
set(TM_LAYER_7 platform platform_linux)
set(TM_LAYER_8 desktop platform_gtk asset_table ploverkit)
set(TM_LAYER_COUNT 8)

# The only modules the document converter library may use.
set(TM_DOCPARSE_DEPS base json zip)
# Headers of the third-party libraries (by include path) that no command module may include: the
# code that needs them is a subsystem's. The standard library, the system's own headers and fmt
# (the "{}" templates of error texts) stay allowed.
set(TM_THIRD_PARTY_HEADERS
    "^zlib\\.h$" "^bzlib\\.h$" "^lzma\\.h$" "^zstd\\.h$" "^openssl/" "^re2/" "^gtk/" "^gdk/"
    "^glib" "^gio/" "^webkit2?/" "^JavaScriptCore/" "^jsc/" "^libsoup/" "^curl/" "^gumbo\\.h$"
    "^pugixml\\.hpp$" "^sqlite3\\.h$" "^unicode/" "^brotli/" "^cmark\\.h$" "^poppler/" "^qpdf/"
    "^vips/" "^exiv2/" "^ZXing/" "^taglib/" "^uchardet" "^httplib\\.h$" "^expat\\.h$"
    "^gumbo/" "^pugixml/" "^md4c")

# What a command module's source may not hold, for the same reason: SQL (a string literal with one
# of these statements) and raw file calls (streams, open, the POSIX stat, directory, access,
# unlink/rename/mkdir and realpath calls). Each is a regular expression matched against a source
# line outside comments.
set(TM_COMMAND_SQL_PATTERNS "\"[^\"]*(SELECT |INSERT INTO|INSERT OR |UPDATE |DELETE FROM|PRAGMA )")
set(TM_COMMAND_FILE_CALL_PATTERNS "std::(i|o)?fstream" "(^|[^A-Za-z0-9_:])fopen\\(" "(^|[^A-Za-z0-9_])::open\\("
    "(^|[^A-Za-z0-9_])(l|f)?stat(at)?\\(" "(^|[^A-Za-z0-9_])(fd)?opendir\\(" "(^|[^A-Za-z0-9_])readdir\\("
    "(^|[^A-Za-z0-9_])::(f)?access(at)?\\(" "(^|[^A-Za-z0-9_])::(unlink|rename|mkdir|rmdir)(at)?\\("
    "(^|[^A-Za-z0-9_])realpath\\(")

# The module that links every command module.
set(TM_COMMANDS_AGGREGATE commands_all)

# Sets `out_var` to the layer number of module `name` (without the tm_ prefix), or to "" when the
# table has no place for it.
function(tm_layer_of name out_var)
  foreach(layer RANGE 1 ${TM_LAYER_COUNT})
    foreach(pattern IN LISTS TM_LAYER_${layer})
      string(REPLACE "*" ".*" regex "^${pattern}$")
      if(name MATCHES "${regex}")
        set(${out_var} ${layer} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out_var} "" PARENT_SCOPE)
endfunction()

# Sets `out_var` to why module `from` may not use module `to` (names without the tm_ prefix), or to
# "" when the edge is allowed. `how` says what the edge is ("depends on", "includes").
function(tm_layer_violation from to how out_var)
  set(${out_var} "" PARENT_SCOPE)
  if(from STREQUAL to)
    return()
  endif()
  tm_layer_of(${from} from_layer)
  tm_layer_of(${to} to_layer)
  foreach(module IN ITEMS ${from} ${to})
    tm_layer_of(${module} layer)
    if(layer STREQUAL "")
      set(${out_var} "module tm_${module} has no layer: add it to cmake/layers.cmake" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  math(EXPR from_index "${from_layer} - 1")
  math(EXPR to_index "${to_layer} - 1")
  list(GET TM_LAYER_NAMES ${from_index} from_name)
  list(GET TM_LAYER_NAMES ${to_index} to_name)
  if(to_layer GREATER from_layer)
    set(${out_var}
        "tm_${from} (layer ${from_layer}, ${from_name}) ${how} tm_${to} (layer ${to_layer}, ${to_name}): edges point down the layer list only"
        PARENT_SCOPE)
  elseif(from_layer EQUAL to_layer AND from_layer IN_LIST TM_ORDERED_LAYERS)
    list(FIND TM_LAYER_${from_layer} ${from} from_rank)
    list(FIND TM_LAYER_${from_layer} ${to} to_rank)
    if(to_rank GREATER from_rank)
      set(${out_var}
          "tm_${from} ${how} tm_${to}, listed after it in layer ${from_layer} (${from_name}): a module uses only those listed before it, so no cycle forms"
          PARENT_SCOPE)
    endif()
  elseif(to MATCHES "^commands_" AND from_layer EQUAL to_layer
         AND NOT from STREQUAL TM_COMMANDS_AGGREGATE)
    set(${out_var} "tm_${from} ${how} tm_${to}: a command module never reaches into another"
        PARENT_SCOPE)
  elseif(from STREQUAL "docparse" AND NOT to IN_LIST TM_DOCPARSE_DEPS)
    string(REPLACE ";" ", " allowed "${TM_DOCPARSE_DEPS}")
    set(${out_var} "tm_docparse ${how} tm_${to}: the document converters use only ${allowed}"
        PARENT_SCOPE)
  endif()
endfunction()
