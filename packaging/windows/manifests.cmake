# The two host manifests that the Windows installer puts beside the host, written at configure
# time with the bytes "orbelin-register register --system" writes for the same host and ids
# (tools/register/manifest.cpp: nlohmann's dump(2), keys in order, a final newline).
#
# orbelin_windows_manifests(FOLDER HOST_PATH CHROMIUM_IDS FIREFOX_IDS): HOST_PATH in Windows form;
# the id lists are CMake lists, checked here so that a typing error fails the build, not the
# browser.

function(orbelin_manifest_json out allowed_member entries host_path)
  set(allowed "")
  foreach(entry ${entries})
    if(NOT allowed STREQUAL "")
      string(APPEND allowed ",\n")
    endif()
    string(APPEND allowed "    \"${entry}\"")
  endforeach()
  string(REPLACE "\\" "\\\\" escaped_host "${host_path}")
  set(${out}
      "{\n  \"${allowed_member}\": [\n${allowed}\n  ],\n"
      "  \"description\": \"Orbelin plugin: USB payment-card readers for web pages\",\n"
      "  \"name\": \"com.orbelin.plugin\",\n  \"path\": \"${escaped_host}\",\n"
      "  \"type\": \"stdio\"\n}\n"
      PARENT_SCOPE)
endfunction()

function(orbelin_windows_manifests folder host_path chromium_ids firefox_ids)
  set(origins)
  set(seen)
  foreach(id ${chromium_ids})
    if(NOT id MATCHES "^[a-p]+$" OR NOT id MATCHES "^................................$")
      message(FATAL_ERROR "ORBELIN_CHROMIUM_IDS: \"${id}\" is no extension id (32 letters a-p)")
    endif()
    if(NOT id IN_LIST seen)
      list(APPEND seen ${id})
      list(APPEND origins "chrome-extension://${id}/")
    endif()
  endforeach()
  set(addons)
  foreach(id ${firefox_ids})
    # An add-on id is an e-mail-like name or a GUID in braces; neither needs escaping in JSON.
    if(NOT id MATCHES "^([A-Za-z0-9._+-]+@[A-Za-z0-9._-]+|{[0-9A-Fa-f-]+})$")
      message(FATAL_ERROR "ORBELIN_FIREFOX_IDS: \"${id}\" is no add-on id (name@domain or {GUID})")
    endif()
    if(NOT id IN_LIST addons)
      list(APPEND addons ${id})
    endif()
  endforeach()
  if(origins STREQUAL "" OR addons STREQUAL "")
    message(FATAL_ERROR "the Windows installer needs a Chromium and a Firefox extension id")
  endif()
  orbelin_manifest_json(chromium allowed_origins "${origins}" "${host_path}")
  orbelin_manifest_json(firefox allowed_extensions "${addons}" "${host_path}")
  string(REPLACE ";" "" chromium "${chromium}")
  string(REPLACE ";" "" firefox "${firefox}")
  file(WRITE ${folder}/com.orbelin.plugin.chromium.json "${chromium}")
  file(WRITE ${folder}/com.orbelin.plugin.firefox.json "${firefox}")
endfunction()
