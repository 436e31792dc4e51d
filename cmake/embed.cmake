# quorvel_embed(<target> <name> <file>): links the bytes of <file> into <target>
# through an assembler .incbin, exposing quorvel_embed_<name> and
# quorvel_embed_<name>_size. Fast to build even for large files.
function(quorvel_embed target name file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${name}.S")
  if(WIN32 OR CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(section ".section .rdata,\"dr\"")
    set(symtype "")
    set(nostack "")
  else()
    set(section ".section .rodata")
    set(symtype "  .type quorvel_embed_${name}, @object\n")
    set(nostack "  .section .note.GNU-stack,\"\",@progbits\n")
  endif()
  file(WRITE "${asm}.in"
    "  ${section}\n"
    "  .global quorvel_embed_${name}\n"
    "  .global quorvel_embed_${name}_size\n"
    "${symtype}"
    "  .balign 16\n"
    "quorvel_embed_${name}:\n"
    "  .incbin \"${abs}\"\n"
    "quorvel_embed_${name}_end:\n"
    "  .balign 8\n"
    "quorvel_embed_${name}_size:\n"
    "  .quad quorvel_embed_${name}_end - quorvel_embed_${name}\n"
    "${nostack}")
  configure_file("${asm}.in" "${asm}" COPYONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${abs}" LANGUAGE ASM)
  target_sources(${target} PRIVATE "${asm}")
endfunction()
