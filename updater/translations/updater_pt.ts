<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>Atualizar software</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>Progresso do download</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>Tempo restante: 0 minutos</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>Arquivo baixado:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>Iniciar atualização</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>Cancelar atualização</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>A atualização do software falhou. Verifique a rede</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>A atualização do software falhou. Tente novamente.</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>Já está em curso outra atualização do software. Aguarde até que termine.</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>Total de </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> tarefas</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>Atualmente é a </translation>
    </message>
    <message>
        <source> task</source>
        <translation>ª tarefa</translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>Baixando arquivo: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>Progresso do download atual</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>Are you sure you want to cancel the software update?</source>
        <translation>Tem certeza de que deseja cancelar a atualização do software?</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Update software</source>
        <translation>Atualizar software</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>O software foi atualizado com sucesso. Você já pode abri-lo novamente.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
