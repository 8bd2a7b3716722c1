<?xml version="1.0" encoding="UTF-8"?>
<!-- The landing page of a session: the properties of the request's
     controller (drives, enclosures and how much of the disks' capacity is
     configured). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="p" select="/zem_morvane_page/zem_raid/Properties"/>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'global.cgi'"/>
      <xsl:with-param name="title" select="'Overview'"/>
      <xsl:with-param name="content">
        <div class="box" id="landing">
          <h2>Properties</h2>
          <p>Signed in as <b id="account"><xsl:value-of select="substring-before($uid, '_')"/></b>.</p>
          <table class="list" id="properties">
            <tr><td>Controller</td><td id="host_adtmod"><xsl:value-of select="$p/host_adtmod"/></td></tr>
            <tr><td>Enclosures</td><td id="enclosures"><xsl:value-of select="$p/enclousure"/></td></tr>
            <tr><td>Logical drives</td><td id="logical"><xsl:value-of select="$p/LogicalDriver"/></td></tr>
            <tr><td>Physical drives</td><td id="physical"><xsl:value-of select="$p/PhysicalDriver"/></td></tr>
            <tr><td>Total capacity</td><td id="total"><xsl:value-of select="$p/Total"/></td></tr>
            <tr><td>Configured</td><td id="configured"><xsl:value-of select="$p/Configured"/></td></tr>
            <tr><td>Free</td><td id="free"><xsl:value-of select="$p/Free"/></td></tr>
            <xsl:if test="$p/Freepercent">
              <tr>
                <td>In use</td>
                <td id="inuse">
                  <div style="width:200px;height:12px;border:1px solid #9fb1c4;background:#fff;display:inline-block;vertical-align:middle">
                    <div style="height:100%;background:#24415f;width:{$p/Freepercent}%"></div>
                  </div>
                  <xsl:text> </xsl:text><xsl:value-of select="$p/Freepercent/@rp"/><xsl:text>%</xsl:text>
                </td>
              </tr>
            </xsl:if>
          </table>
        </div>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
