# Installs the build tree BUILD_DIR into a fresh prefix under WORK_DIR,
# checks what was installed, builds two small consumers against the
# installed tree alone (C++ through find_package(wbmlt), C through
# pkg-config) and checks that they code and decode the bundled sample
# exactly as the installed encode and decode programs do.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DGENERATOR=...
#         -DCXX=... -DCC=... -DSAMPLE=... [-DSANITIZE=...] -P install_and_consume.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  string(STRIP "${out}" out)
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(same_files a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${a} and ${b} differ")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What is installed: the programs, the archive, the package files, and of
# headers only the public ones.
foreach(file bin/encode bin/decode bin/wbmlt-complexity include/wbmlt/codec.h include/wbmlt/wbmlt.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE archive ${prefix}/*/libwbmlt.a)
file(GLOB_RECURSE config ${prefix}/*/cmake/wbmlt/wbmltConfig.cmake)
file(GLOB_RECURSE pc_file ${prefix}/*/pkgconfig/wbmlt.pc)
if(NOT archive OR NOT config OR NOT pc_file)
  message(FATAL_ERROR "missing library or package files: '${archive}' '${config}' '${pc_file}'")
endif()
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
foreach(header IN LISTS headers)
  if(NOT header MATCHES "^wbmlt/[a-z_]+\\.h$")
    message(FATAL_ERROR "unexpected installed header: ${header}")
  endif()
endforeach()

set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=${SANITIZE})
endif()

# C++ consumer through the CMake package.
set(consumer ${WORK_DIR}/consumer)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${consumer} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${sanitize_flags}")
run(${CMAKE_COMMAND} --build ${consumer})

# C consumer through pkg-config only.
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs wbmlt)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run(${CC} -std=c99 -Wall -Wextra -Werror ${sanitize_flags} ${SOURCE_DIR}/consumer/consumer.c
    -o ${WORK_DIR}/consumer_c ${pc_flags})

# Both consumers code and decode the sample as the installed programs do.
set(out ${WORK_DIR})
run(${prefix}/bin/encode 0 ${SAMPLE} ${out}/program.bit 24000)
run(${prefix}/bin/decode 0 ${out}/program.bit ${out}/program.pcm 24000)
run(${consumer}/consumer_cpp ${SAMPLE} ${out}/cpp.bit ${out}/cpp.pcm)
run(${WORK_DIR}/consumer_c ${SAMPLE} ${out}/c.bit ${out}/c.pcm)
same_files(${out}/program.bit ${out}/cpp.bit)
same_files(${out}/program.pcm ${out}/cpp.pcm)
same_files(${out}/program.bit ${out}/c.bit)
same_files(${out}/program.pcm ${out}/c.pcm)
file(SIZE ${out}/program.bit bit_size)
if(bit_size EQUAL 0)
  message(FATAL_ERROR "the sample coded to nothing")
endif()
