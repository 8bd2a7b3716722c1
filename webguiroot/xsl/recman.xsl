<?xml version="1.0" encoding="UTF-8"?>
<!-- The recover list: every array configuration of the controller's table
     whose disks are all present, each with a form that creates the array
     again from it; and the table's own commands: save it, load a saved
     one (a file upload: its fields travel in the form's address, since
     the body carries the file), or clear it. Loading and clearing replace
     what the controller keeps, so the browser asks first. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="recovers" select="/zem_morvane_page/zem_raid/recovers"/>

  <xsl:template match="recover">
    <div class="box recover" id="recover_{@recover_id}">
      <h2><xsl:value-of select="arrayname"/> <xsl:text> </xsl:text><small><xsl:value-of select="arrtypename"/></small></h2>
      <table class="list">
        <tr><td>Capacity</td><td class="capacity"><xsl:value-of select="capacity"/></td></tr>
        <tr><td>Disks</td><td class="ndisk"><xsl:value-of select="ndisk"/></td></tr>
        <tr><td>Stored</td><td><xsl:value-of select="time"/></td></tr>
      </table>
      <table class="list members">
        <tr><th>Disk</th><th>Model</th><th>Capacity</th><th>Location</th><th>Type</th></tr>
        <xsl:for-each select="disk">
          <tr class="member" data-id="{id}">
            <td><xsl:value-of select="name"/></td>
            <td><xsl:value-of select="model"/></td>
            <td><xsl:value-of select="capacity"/></td>
            <td><xsl:value-of select="location"/></td>
            <td><xsl:value-of select="type"/></td>
          </tr>
        </xsl:for-each>
      </table>
      <form method="post" action="recman.cgi" class="command Recover">
        <input type="hidden" name="userid" value="{$uid}"/>
        <input type="hidden" name="func" value="Recover"/>
        <input type="hidden" name="recover_id" value="{@recover_id}"/>
        <label>Sector size
          <select name="sectorsizeshift">
            <option value="512B">512 B</option>
            <option value="1k">1 KB</option>
            <option value="2k">2 KB</option>
          </select>
        </label>
        <input type="submit" value="Recover"/>
      </form>
    </div>
  </xsl:template>

  <!-- A command of the table itself: "Backup" with its funname; a
       question the browser asks first, when given. -->
  <xsl:template name="table-command">
    <xsl:param name="funname"/>
    <xsl:param name="label"/>
    <xsl:param name="confirm" select="''"/>
    <form method="post" action="recman.cgi" class="command {$funname}">
      <xsl:if test="$confirm != ''">
        <xsl:attribute name="onsubmit">return confirm('<xsl:value-of select="$confirm"/>');</xsl:attribute>
      </xsl:if>
      <input type="hidden" name="userid" value="{$uid}"/>
      <input type="hidden" name="func" value="Backup"/>
      <input type="hidden" name="funname" value="{$funname}"/>
      <input type="submit" value="{$label}"/>
    </form>
  </xsl:template>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'recman.cgi'"/>
      <xsl:with-param name="content">
        <div id="recman">
          <xsl:apply-templates select="$recovers/recover"/>
          <xsl:if test="not($recovers/recover)"><p class="box" id="norecovers">No stored array can be recovered.</p></xsl:if>
          <div class="box" id="recoverlist">
            <h2>Recover list</h2>
            <xsl:call-template name="table-command">
              <xsl:with-param name="funname" select="'backup'"/>
              <xsl:with-param name="label" select="'Backup'"/>
            </xsl:call-template>
            <xsl:call-template name="table-command">
              <xsl:with-param name="funname" select="'Clear'"/>
              <xsl:with-param name="label" select="'Clear'"/>
              <xsl:with-param name="confirm" select="'Clear the recover list of the controller? The stored array configurations will be lost.'"/>
            </xsl:call-template>
            <form method="post" enctype="multipart/form-data" class="command rebackup"
                  onsubmit="return confirm('Replace the recover list of the controller with this file?');">
              <xsl:attribute name="action"><xsl:call-template name="link"><xsl:with-param name="page" select="'recman.cgi'"/><xsl:with-param name="query" select="'func=Backup&amp;funname=rebackup'"/></xsl:call-template></xsl:attribute>
              <label>Saved recover list (a file of at most 32,768 bytes)
                <input type="file" name="recoverlist"/>
              </label>
              <input type="submit" value="Restore"/>
            </form>
          </div>
        </div>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
