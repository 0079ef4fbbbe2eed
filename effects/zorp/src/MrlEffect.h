/*
 * Declares the static functions through which Android's audio framework creates, releases,
 * describes and drives an effect. They are static because the framework's C interface calls plain
 * function pointers, so none of them needs a MrlEffect object. create, release and getDescriptor
 * have the shape of the library-level calls, while effectProcess, effectCommand and
 * effectGetDescriptor take the handle of one instance. The private handlers get that instance as
 * an EffectContext, with the command and the reply in separate ParserBuffer arguments.
 */
#pragma once
// The plug-in entry points of the DSP effect and its command handlers.

#include <hardware/audio_effect.h>
#include <zorpparamstorage/ZorpParamStorage.h>

#include "EffectContext.h"

namespace murel {

class MrlEffect {
  public:
    static const effect_descriptor_t kDescriptor;
    // An effect_handle_t is a pointer to a pointer to such a function table, which is how the
    // framework gets from a handle to the functions of the effect.
    static const effect_interface_s kInterface;

    static int32_t create(const effect_uuid_t* uuid, int32_t sessionId, int32_t ioId,
                          effect_handle_t* pHandle);
    static int32_t release(effect_handle_t handle);
    static int32_t getDescriptor(const effect_uuid_t* uuid, effect_descriptor_t* pDescriptor);

    static int32_t effectProcess(effect_handle_t handle, audio_buffer_t* inBuffer,
                                 audio_buffer_t* outBuffer);
    // pReplySize works both ways by the framework's convention: capacity of pReplyData on entry,
    // size of the reply on return.
    static int32_t effectCommand(effect_handle_t handle, uint32_t cmdCode, uint32_t cmdSize,
                                 void* pCmdData, uint32_t* pReplySize, void* pReplyData);
    static int32_t effectGetDescriptor(effect_handle_t handle, effect_descriptor_t* pDescriptor);

  private:
    using Handler = int32_t (*)(EffectContext*, ParserBuffer&, ParserBuffer&);
    // This and the handlers below match the Handler type exactly, so one pointer type can hold any
    // of them.
    static int32_t handle_EFFECT_CMD_INIT(EffectContext* c, ParserBuffer& cmd, ParserBuffer& reply);
    static int32_t handle_EFFECT_CMD_SET_CONFIG(EffectContext* c, ParserBuffer& cmd,
                                                ParserBuffer& reply);
    static int32_t handle_EFFECT_CMD_RESET(EffectContext* c, ParserBuffer& cmd, ParserBuffer& reply);
    static int32_t handle_EFFECT_CMD_ENABLE(EffectContext* c, ParserBuffer& cmd,
                                            ParserBuffer& reply);
    static int32_t handle_EFFECT_CMD_DISABLE(EffectContext* c, ParserBuffer& cmd,
                                             ParserBuffer& reply);
    static int32_t handle_EFFECT_CMD_SET_PARAM(EffectContext* c, ParserBuffer& cmd,
                                               ParserBuffer& reply);
    static int32_t handle_EFFECT_CMD_GET_PARAM(EffectContext* c, ParserBuffer& cmd,
                                               ParserBuffer& reply);
    static int32_t handle_EFFECT_CMD_SET_DEVICE(EffectContext* c, ParserBuffer& cmd,
                                                ParserBuffer& reply);
    static int32_t handle_EFFECT_CMD_SET_VOLUME(EffectContext* c, ParserBuffer& cmd,
                                                ParserBuffer& reply);
    static int32_t handle_EFFECT_CMD_SET_AUDIO_MODE(EffectContext* c, ParserBuffer& cmd,
                                                    ParserBuffer& reply);
    static int32_t handle_EFFECT_CMD_GET_CONFIG(EffectContext* c, ParserBuffer& cmd,
                                                ParserBuffer& reply);
    static int32_t handle_EFFECT_CMD_OFFLOAD(EffectContext* c, ParserBuffer& cmd,
                                             ParserBuffer& reply);
};

}  // namespace murel
