# Installs the build tree BUILD_DIR into a fresh prefix under WORK_DIR,
# checks what was installed (files, the shared library's name and exported
# symbols, an archive that links into a shared object), then builds
# consumers against the installed tree alone, each with the shared library
# and with the archive:
#   - C through CMake, in a project that enables C alone;
#   - C++ through CMake;
#   - C through pkg-config (wbmlt.pc, wbmlt-static.pc);
#   - C++20 through pkg-config;
#   - C++17 through pkg-config with the C header, and wbmlt/codec.h refused
#     under C++17 with a message that names the standard it needs;
#   - C that loads the shared library at run time with dlopen (as plug-in
#     hosts and foreign-function interfaces do), its thread-local state
#     included;
# and checks that every one codes and decodes the bundled sample exactly as
# the installed encode and decode programs do.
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

# What is installed: the programs and their man pages, both libraries, the
# package files, and of headers only the public ones.
foreach(file bin/encode bin/decode bin/wbmlt-complexity include/wbmlt/codec.h include/wbmlt/wbmlt.h
             include/wbmlt/version.h include/wbmlt/stream.h include/wbmlt/wbm.h
             share/man/man1/encode.1 share/man/man1/decode.1)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The wbmlt tool and its man page, where the tool was built.
if(EXISTS ${BUILD_DIR}/programs/wbmlt/wbmlt)
  foreach(file bin/wbmlt share/man/man1/wbmlt.1)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endif()
file(GLOB_RECURSE archive ${prefix}/*/libwbmlt.a)
file(GLOB_RECURSE shared ${prefix}/*/libwbmlt.so)
file(GLOB_RECURSE config ${prefix}/*/cmake/wbmlt/wbmltConfig.cmake)
file(GLOB_RECURSE pc_file ${prefix}/*/pkgconfig/wbmlt.pc)
file(GLOB_RECURSE pc_static_file ${prefix}/*/pkgconfig/wbmlt-static.pc)
if(NOT archive OR NOT shared OR NOT config OR NOT pc_file OR NOT pc_static_file)
  message(FATAL_ERROR "missing library or package files: '${archive}' '${shared}' '${config}' '${pc_file}'")
endif()
get_filename_component(libdir ${shared} DIRECTORY)
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
foreach(header IN LISTS headers)
  if(NOT header MATCHES "^wbmlt/[a-z_]+\\.h$")
    message(FATAL_ERROR "unexpected installed header: ${header}")
  endif()
endforeach()

# The shared library is named for its ABI version (major.minor before 1.0).
run(objdump -p ${shared})
string(REGEX MATCH "SONAME +[^\n]+" soname "${run_output}")
if(NOT soname MATCHES "SONAME +libwbmlt\\.so\\.[0-9]+(\\.[0-9]+)?$")
  message(FATAL_ERROR "unexpected SONAME: '${soname}'")
endif()

# It exports the C API and the public C++ classes and nothing else.
run(nm -DC --defined-only ${shared})
string(REPLACE "\n" ";" lines "${run_output}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  string(REGEX REPLACE "@@?WBMLT_[0-9.]+$" "" name "${name}")
  list(APPEND exported "${name}")
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)
file(STRINGS ${SOURCE_DIR}/exported_symbols.txt expected REGEX "^[^#]")
list(SORT expected)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  string(JOIN "\n  " extra ${extra})
  string(JOIN "\n  " missing ${missing})
  message(FATAL_ERROR "libwbmlt.so exports what tests/install/exported_symbols.txt does not list:\n  ${extra}\n"
                      "and does not export what it lists:\n  ${missing}")
endif()

set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=${SANITIZE})
endif()

# The archive is position-independent: it links into a shared object.
run(${CXX} -shared ${sanitize_flags} -o ${WORK_DIR}/libwhole.so -Wl,--whole-archive ${archive}
    -Wl,--no-whole-archive)

# Consumers through the CMake package: a C-only project and a C++ project.
foreach(project consumer_c consumer)
  set(dir ${WORK_DIR}/${project})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/${project} -B ${dir} -G ${GENERATOR}
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_C_FLAGS=${sanitize_flags}" "-DCMAKE_CXX_FLAGS=${sanitize_flags}")
  run(${CMAKE_COMMAND} --build ${dir})
endforeach()
set(consumers
  ${WORK_DIR}/consumer_c/consumer_c_shared ${WORK_DIR}/consumer_c/consumer_c_static
  ${WORK_DIR}/consumer/consumer_cpp_shared ${WORK_DIR}/consumer/consumer_cpp_static)

# Consumers through pkg-config: wbmlt.pc for the shared library,
# wbmlt-static.pc for the archive with the C++ run-time it needs. wbmlt.pc
# lists that run-time in Libs.private for pkg-config --static.
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(pkg_config ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config)
run(${pkg_config} --cflags wbmlt)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run(${pkg_config} --libs wbmlt)
separate_arguments(libs_shared UNIX_COMMAND "${run_output}")
list(APPEND libs_shared -Wl,-rpath,${libdir})
run(${pkg_config} --libs wbmlt-static)
separate_arguments(libs_static UNIX_COMMAND "${run_output}")
run(${pkg_config} --static --libs wbmlt)
if(NOT run_output MATCHES "-lwbmlt .*-lstdc\\+\\+")
  message(FATAL_ERROR "pkg-config --static --libs wbmlt does not add the C++ run-time: ${run_output}")
endif()
set(c_source ${SOURCE_DIR}/consumer/consumer.c)
set(cpp_source ${SOURCE_DIR}/consumer/consumer.cpp)
foreach(kind shared static)
  set(out ${WORK_DIR}/pc_c_${kind})
  run(${CC} -std=c99 -Wall -Wextra -Werror ${sanitize_flags} ${cflags} ${c_source} -o ${out} ${libs_${kind}})
  list(APPEND consumers ${out})
  set(out ${WORK_DIR}/pc_cpp_${kind})
  run(${CXX} -std=c++20 -Wall -Wextra -Werror ${sanitize_flags} ${cflags} ${cpp_source} -o ${out} ${libs_${kind}})
  list(APPEND consumers ${out})
  # The C header from C++17 (the C program compiled as C++).
  set(out ${WORK_DIR}/pc_cpp17_${kind})
  run(${CXX} -std=c++17 -Wall -Wextra -Werror ${sanitize_flags} ${cflags} -x c++ ${c_source} -x none -o ${out}
      ${libs_${kind}})
  list(APPEND consumers ${out})
endforeach()

# Loaded at run time: the program is linked without the library and opens
# the installed file by its SONAME's path.
string(REGEX REPLACE "SONAME +" "" soname_file "${soname}")
set(loader ${WORK_DIR}/dlopen_c)
run(${CC} -std=c99 -Wall -Wextra -Werror ${sanitize_flags} ${cflags} -DLOAD_AT_RUN_TIME ${c_source} -o ${loader} -ldl)
run(objdump -p ${loader})
if(run_output MATCHES "NEEDED +libwbmlt")
  message(FATAL_ERROR "${loader} links the library instead of loading it")
endif()

# The C++ header under C++17: refused at once, naming C++20 and the C header.
execute_process(COMMAND ${CXX} -std=c++17 ${cflags} -fsyntax-only ${cpp_source}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "#error \"wbmlt/codec.h needs C\\+\\+20" OR NOT err MATCHES "wbmlt/wbmlt.h")
  message(FATAL_ERROR "wbmlt/codec.h under C++17 did not stop with its message:\n${err}")
endif()

# Every consumer links the library it was built for: the shared ones load
# libwbmlt.so, the static ones carry the codec inside.
foreach(consumer IN LISTS consumers)
  run(objdump -p ${consumer})
  if(consumer MATCHES "_shared$" AND NOT run_output MATCHES "NEEDED +libwbmlt\\.so")
    message(FATAL_ERROR "${consumer} does not load the shared library")
  elseif(consumer MATCHES "_static$" AND run_output MATCHES "NEEDED +libwbmlt")
    message(FATAL_ERROR "${consumer} loads the shared library instead of carrying the archive")
  endif()
endforeach()

# Every consumer codes and decodes the sample as the installed programs do.
set(out ${WORK_DIR})
run(${prefix}/bin/encode 0 ${SAMPLE} ${out}/program.bit 24000)
run(${prefix}/bin/decode 0 ${out}/program.bit ${out}/program.pcm 24000)
file(SIZE ${out}/program.bit bit_size)
if(bit_size EQUAL 0)
  message(FATAL_ERROR "the sample coded to nothing")
endif()
foreach(consumer IN LISTS consumers)
  get_filename_component(name ${consumer} NAME)
  run(${consumer} ${SAMPLE} ${out}/${name}.bit ${out}/${name}.pcm)
  same_files(${out}/program.bit ${out}/${name}.bit)
  same_files(${out}/program.pcm ${out}/${name}.pcm)
endforeach()
run(${loader} ${libdir}/${soname_file} ${SAMPLE} ${out}/dlopen_c.bit ${out}/dlopen_c.pcm)
same_files(${out}/program.bit ${out}/dlopen_c.bit)
same_files(${out}/program.pcm ${out}/dlopen_c.pcm)
list(APPEND consumers ${loader})
list(LENGTH consumers count)
message(STATUS "${count} consumers code and decode as the programs do")
