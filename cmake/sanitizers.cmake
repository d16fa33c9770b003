# A build for the sanitizers (scripts/sanitize.sh): KASSORA_SANITIZE=address
# takes AddressSanitizer with UndefinedBehaviorSanitizer, =thread
# ThreadSanitizer, for every target. Any report ends the process
# (-fno-sanitize-recover), so it fails its test. KASSORA_SANITIZED tells the
# tests that measure memory, which a sanitizer multiplies, to skip.
set(KASSORA_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address (with undefined) or thread")
set_property(CACHE KASSORA_SANITIZE PROPERTY STRINGS "" address thread)
if(KASSORA_SANITIZE STREQUAL "")
  return()
elseif(KASSORA_SANITIZE STREQUAL "address")
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(KASSORA_SANITIZE STREQUAL "thread")
  set(sanitize_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "KASSORA_SANITIZE is address, thread or empty, not \"${KASSORA_SANITIZE}\"")
endif()
add_compile_options(${sanitize_flags})
add_link_options(${sanitize_flags})
add_compile_definitions(KASSORA_SANITIZED)
