# wz_program_libraries(<out> <name>): the libraries, linked whole, of a
# benchmark, fuzz target or test tool, chosen by its name: the first row of
# the table below whose pattern matches it, else the network layer (which
# brings the base tier with it). Whole archives bring their static
# registrations, and each library brings those below it whole, so a row
# names only the highest libraries the program needs.
function(wz_program_libraries out name)
  set(rows
    # codec_tool's modes reach from the tagged coding to the VNC client and
    # the HTTP engine.
    "^codec_tool$=wz_vnc,wz_http"
    # The proxy and stream tools need the HTTP CONNECT client, which the
    # connector finds by name.
    "^(http|websocket|update|proxy_tool$|stream_tool$|tlstrust_tool$)=wz_http"
    "^rfb=wz_vnc"
    "^hvp=wz_hvp"
    "^(tilecodecs|zvs|mvs)=wz_hvp_channels"
    "^(scrapdata|clipboard)=wz_session_model"
    "^(pixels|image)=wz_imaging"
    "^(glscene|textmetrics|model_loader)=wz_gl_scene"
    "^(glstate|glsprites|gltiled|glvideo)=wz_gl_opengl"
    "^glsession=wz_session_gl,wz_gl_opengl"
    "^(rdpcompat|rdp_nla|ber_reader|tsrequest_reader|ntlm_challenge)=wz_rdp"
    "^media=wz_codecs"
    "^(settings|stored_settings|rdp_file)=wz_settings"
    ".=wz_net")
  foreach(row IN LISTS rows)
    string(FIND "${row}" "=" at REVERSE)
    string(SUBSTRING "${row}" 0 ${at} pattern)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${row}" ${at} -1 libs)
    if(name MATCHES "${pattern}")
      string(REPLACE "," ";" libs "${libs}")
      foreach(lib IN LISTS libs)
        if(NOT TARGET ${lib})
          message(FATAL_ERROR "wz_program_libraries(${name}): ${lib} is not built")
        endif()
      endforeach()
      wz_whole_archive(items ${libs})
      set(${out} ${items} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
